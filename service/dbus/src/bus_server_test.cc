/*
 * Starts a BusServer on a private bus with a temporary store for each test, with the core methods
 * registered. Two methods are replaced: ORVStartService blocks at a gate, and ORVGetUpdateTime
 * throws bad_alloc. The tests check argument round trips and error names, separate per-connection
 * instances, factory ownership and cleanup, and calls running side by side. TearDown opens the
 * gate before stopping, so no worker stays blocked while the server joins it.
 */
#include "orv/service/bus_server.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "orv/core/schema.h"
#include "orv/service/testing/serving.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service {
namespace {

constexpr const char* kXmlRegIface = "org.orv.Tidewater.IOrvXmlReg";

// Two methods the test binds itself: one that blocks until released (to see
// calls run side by side) and one that runs out of memory.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  // The number of calls currently inside ORVStartService, counted under mutex.
  int inside = 0;
  // Once true, every waiting call returns.
  bool open = false;
};

class BusServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCoreArea(table_);
    // Each call counts itself in and waits for open. It replies with inside as it stands at
    // release, so two overlapping calls both return 2.
    table_.Implement(Interface::kXmlReg, "ORVStartService", [this](const Call&) {
      std::unique_lock lock(gate_.mutex);
      ++gate_.inside;
      gate_.cv.notify_all();
      gate_.cv.wait(lock, [this] { return gate_.open; });
      return Reply::Int(gate_.inside);
    });
    // The server must report this as the OutOfMemory error name.
    table_.Implement(Interface::kXmlReg, "ORVGetUpdateTime",
                     [](const Call&) -> Reply { throw std::bad_alloc(); });
    // ServeOnThread returns an empty string once the server has started.
    ASSERT_EQ(orv::service::testing::ServeOnThread(server_, stop_, &thread_), "");
  }
  void TearDown() override {
    {
      // Opening the gate first lets blocked ORVStartService calls return, so Shutdown can join the
      // workers.
      const std::lock_guard lock(gate_.mutex);
      gate_.open = true;
    }
    gate_.cv.notify_all();
    stop_.Set();
    thread_.join();
  }

  static std::unique_ptr<sdbus::IProxy> Proxy(sdbus::IConnection& connection,
                                              const std::string& path) {
    return sdbus::createProxy(connection, "org.orv.Tidewater", path);
  }
  static std::string Hello(sdbus::IProxy& proxy, const std::string& text) {
    std::string out;
    proxy.callMethod("ORVSayHello")
        .onInterface(kXmlRegIface)
        .withArguments(text)
        .storeResultsTo(out);
    return out;
  }
  // Gives the D-Bus error name, or "no error" when the call succeeds.
  static std::string ErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const sdbus::Error& e) {
      return e.getName();
    }
    return "no error";
  }
  template <class Pred>
  static bool Eventually(Pred pred) {
    // Polls every 10 ms up to 2000 times, about 20 s, then checks once more.
    for (int i = 0; i < 2000 && !pred(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }

  // Member order matters: the store and bus exist before the server is built, and the server is
  // destroyed before the table it refers to.
  testsupport::TempStore store_;
  testsupport::DBusDaemon bus_;
  ServiceState state_;
  MethodTable table_{state_};
  Gate gate_;
  BusServer server_{table_, BusServerOptions::FromEnvironment()};
  base::Event stop_;
  std::thread thread_;
};

TEST_F(BusServerTest, CallsFollowTheContract) {
  auto connection = sdbus::createSessionBusConnection();
  auto reg = Proxy(*connection, "/org/orv/Tidewater/OrvXmlReg");
  EXPECT_EQ(Hello(*reg, ""), "");
  EXPECT_EQ(Hello(*reg, "h\xC3\xA9llo"), "h\xC3\xA9llo");

  store::Key key;
  ASSERT_EQ(store::Create(store::Root::kLocalMachine, "Software\\K", store::Access::kFull, &key),
            store::Status::kOk);
  // The single non-ASCII byte stored here must come back in the XML in its two-byte UTF-8 form.
  key.WriteValue("latin", store::kString, "caf\xE9");
  std::string xml;
  reg->callMethod("ORVGetRegistryXmlKey")
      .onInterface(kXmlRegIface)
      .withArguments(std::string("HKEY_LOCAL_MACHINE"), std::string("Software"), std::string("K"))
      .storeResultsTo(xml);
  EXPECT_EQ(xml,
            "<orvRegKey name=\"K\" >\n<orvRegValue name=\"latin\" type=\"REG_SZ\" "
            "value=\"caf\xC3\xA9\"></orvRegValue>\n\n</orvRegKey>\n");
  // The properties stay set after the call.
  const std::string path = reg->getProperty("ORVBaseKeyPath").onInterface(kXmlRegIface);
  EXPECT_EQ(path, "Software");

  auto update = [&](const std::string& text) {
    reg->callMethod("ORVUpdateRegistry").onInterface(kXmlRegIface).withArguments(text);
  };
  // An unterminated document and a value with no type both give Fail; a complete one succeeds.
  EXPECT_EQ(ErrorOf([&] { update("<orvRegKey name=\"T\">"); }), "org.orv.Tidewater.Error.Fail");
  EXPECT_EQ(ErrorOf([&] { update("<orvRegKey name=\"T\"><orvRegValue name=\"v\"/></orvRegKey>"); }),
            "org.orv.Tidewater.Error.Fail");
  EXPECT_EQ(ErrorOf([&] {
              update(
                  "<orvRegKey name=\"T\"><orvRegValue name=\"v\" type=\"REG_SZ\" "
                  "value=\"1\"/></orvRegKey>");
            }),
            "no error");
  EXPECT_EQ(core::schema::ReadText(key, "", 8), std::nullopt);
  store::Key t;
  // The successful update created subkey T under K.
  EXPECT_EQ(store::Open(store::Root::kLocalMachine, "Software\\K\\T", store::Access::kRead, &t),
            store::Status::kOk);
  // ORVUpdateRegistryKey reports success even for a broken document.
  EXPECT_EQ(ErrorOf([&] {
              reg->callMethod("ORVUpdateRegistryKey")
                  .onInterface(kXmlRegIface)
                  .withArguments(std::string("HKLM"), std::string("x"), std::string("y"),
                                 std::string("<broken"));
            }),
            "no error");
  EXPECT_EQ(ErrorOf([&] {
              std::int32_t count = 0;
              // -1 is refused with Fail.
              reg->callMethod("ORVGetTermCount")
                  .onInterface(kXmlRegIface)
                  .withArguments(std::int32_t{-1})
                  .storeResultsTo(count);
            }),
            "org.orv.Tidewater.Error.Fail");
  EXPECT_EQ(ErrorOf([&] {
              std::string out;
              reg->callMethod("ORVGetUpdateTime").onInterface(kXmlRegIface).storeResultsTo(out);
            }),
            "org.orv.Tidewater.Error.OutOfMemory");
  // An int where a string is expected is refused by sdbus with InvalidArgs before the method runs.
  EXPECT_EQ(ErrorOf([&] {
              std::string out;
              reg->callMethod("ORVSayHello")
                  .onInterface(kXmlRegIface)
                  .withArguments(7)
                  .storeResultsTo(out);
            }),
            "org.freedesktop.DBus.Error.InvalidArgs");
}

TEST_F(BusServerTest, EachConnectionHasItsOwnInstanceBehindAClassObject) {
  auto a = sdbus::createSessionBusConnection();
  auto b = sdbus::createSessionBusConnection();
  auto reg_a = Proxy(*a, "/org/orv/Tidewater/OrvXmlReg");
  auto reg_b = Proxy(*b, "/org/orv/Tidewater/OrvXmlReg");
  reg_a->setProperty("ORVBaseSysKey").onInterface(kXmlRegIface).toValue(std::string("HKEY_USERS"));
  const std::string seen_a = reg_a->getProperty("ORVBaseSysKey").onInterface(kXmlRegIface);
  // This read makes b's own instance, which is why two instances are counted.
  const std::string seen_b = reg_b->getProperty("ORVBaseSysKey").onInterface(kXmlRegIface);
  EXPECT_EQ(seen_a, "HKEY_USERS");
  EXPECT_EQ(seen_b, "");
  EXPECT_EQ(server_.InstanceCount(), 2U);
  reg_a.reset();
  a.reset();  // leaves the bus
  // Dropping a's connection raises NameOwnerChanged, and ConnectionLeft releases its instance.
  EXPECT_TRUE(Eventually([&] { return server_.InstanceCount() == 1U; }));
}

TEST_F(BusServerTest, FactoryInstancesBelongToTheirCreator) {
  auto owner = sdbus::createSessionBusConnection();
  auto other = sdbus::createSessionBusConnection();
  auto factory = Proxy(*owner, "/org/orv/Tidewater");
  auto create = [&](const std::string& id) {
    sdbus::ObjectPath path;
    factory->callMethod("CreateInstance")
        .onInterface("org.orv.Tidewater.Factory")
        .withArguments(id)
        .storeResultsTo(path);
    return std::string(path);
  };
  const std::string first = create("Tidewater.OrvXmlReg.1");
  const std::string second = create("{9D213191-F074-4F96-94E5-ABE12D40D6AE}");
  // First factory instance of this server, so it ends in /1.
  EXPECT_EQ(first, "/org/orv/Tidewater/OrvXmlReg/1");
  EXPECT_NE(first, second);
  EXPECT_EQ(ErrorOf([&] { create("Tidewater.Nothing"); }), "org.orv.Tidewater.Error.Fail");

  auto mine = Proxy(*owner, first);
  auto mine2 = Proxy(*owner, second);
  mine->setProperty("ORVRegKeyName").onInterface(kXmlRegIface).toValue(std::string("one"));
  // Each CreateInstance gives a separate instance, so a property set on the first is empty on the
  // second.
  const std::string name2 = mine2->getProperty("ORVRegKeyName").onInterface(kXmlRegIface);
  EXPECT_EQ(name2, "");
  EXPECT_EQ(Hello(*mine, "x"), "x");

  auto theirs = Proxy(*other, first);
  // The method, the property and Release each reach the ownership check and give AccessDenied to a
  // connection that did not create the instance.
  EXPECT_EQ(ErrorOf([&] { Hello(*theirs, "x"); }), "org.freedesktop.DBus.Error.AccessDenied");
  EXPECT_EQ(ErrorOf([&] {
              const std::string v = theirs->getProperty("ORVRegKeyName").onInterface(kXmlRegIface);
            }),
            "org.freedesktop.DBus.Error.AccessDenied");
  EXPECT_EQ(
      ErrorOf([&] { theirs->callMethod("Release").onInterface("org.orv.Tidewater.Instance"); }),
      "org.freedesktop.DBus.Error.AccessDenied");

  mine->callMethod("Release").onInterface("org.orv.Tidewater.Instance");
  // After Release the object is gone, so any error is accepted here.
  EXPECT_NE(ErrorOf([&] { Hello(*mine, "x"); }), "no error");
  EXPECT_EQ(Hello(*mine2, "y"), "y");

  // The creator leaves: its remaining instance ends with it.
  mine.reset();
  mine2.reset();
  factory.reset();
  owner.reset();
  // The owner never called a class object, so its one remaining factory instance is the last to
  // go.
  EXPECT_TRUE(Eventually([&] { return server_.InstanceCount() == 0U; }));
  auto probe = Proxy(*other, second);
  // Its object was destroyed with the owner's departure, so the path no longer exists.
  EXPECT_EQ(ErrorOf([&] { Hello(*probe, "x"); }), "org.freedesktop.DBus.Error.UnknownObject");
}

TEST_F(BusServerTest, MethodsRunSideBySide) {
  auto call_slow = [] {
    auto connection = sdbus::createSessionBusConnection();
    auto reg = Proxy(*connection, "/org/orv/Tidewater/OrvXmlReg");
    std::int32_t status = 0;
    reg->callMethod("ORVStartService")
        .onInterface(kXmlRegIface)
        .withArguments(std::string("x"))
        .storeResultsTo(status);
    return status;
  };
  auto first = std::async(std::launch::async, call_slow);
  auto second = std::async(std::launch::async, call_slow);
  {
    // Both calls are inside the method at once.
    std::unique_lock lock(gate_.mutex);
    // Both calls must be inside at once, which needs the server to run at least two workers.
    ASSERT_TRUE(
        gate_.cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate_.inside == 2; }));
  }
  // And the bus still answers others meanwhile.
  auto connection = sdbus::createSessionBusConnection();
  auto reg = Proxy(*connection, "/org/orv/Tidewater/OrvXmlReg");
  // The loop thread keeps answering while both workers are blocked.
  EXPECT_EQ(Hello(*reg, "still here"), "still here");
  {
    const std::lock_guard lock(gate_.mutex);
    gate_.open = true;
  }
  gate_.cv.notify_all();
  // Both read inside as 2 when the gate opened.
  EXPECT_EQ(first.get(), 2);
  EXPECT_EQ(second.get(), 2);
}

}  // namespace
}  // namespace orv::service
