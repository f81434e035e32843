/*
 * Places a results area above a bottom row of three buttons inside a rectangle in twips. Save and
 * copy are aligned from the left edge and exit from the right, each inset by 0.15 of its own size.
 */
#include "orv/diag/layout.h"

namespace orv::diag {

FormLayout ComputeFormLayout(double left, double top, double width, double height, TwipsSize save,
                             TwipsSize copy, TwipsSize exit) {
  FormLayout out;
  out.results = {left, top, width, height - 1.5 * save.height, true};
  // Only the results area can become invalid, when the rectangle is shorter than 1.5 button
  // heights; the buttons stay valid even when they land outside it.
  out.results.valid = out.results.width >= 0 && out.results.height >= 0;
  out.save = {left + 0.15 * save.width, top + height - 1.15 * save.height, save.width, save.height,
              true};
  out.copy = {out.save.left + save.width + 0.15 * copy.width, top + height - 1.15 * copy.height,
              copy.width, copy.height, true};
  out.exit = {left + width - 1.15 * exit.width, top + height - 1.15 * exit.height, exit.width,
              exit.height, true};
  return out;
}

}  // namespace orv::diag
