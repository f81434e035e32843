/*
 * Hands the command line to TidewaterMain and returns its exit status.
 */
#include "orv/service/tidewater.h"

int main(int argc, char** argv) { return orv::service::TidewaterMain(argc, argv); }
