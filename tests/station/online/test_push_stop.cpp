// A stop of the push's stop token, from another thread, cuts a request off that the service
// holds, well before the request's own time-out; stopped before it starts, a push asks nothing.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "PushServer.h"
#include "station/online/PushMessaging.h"

namespace vl::test {
namespace {

TPushSettings Settings(const TPushServer& aServer, long aTimeout) {
  return {aServer.Endpoint(), "AAAAbcdEf01:" + std::string(160, 'x') + "-_", "123456789012", aServer.CaFile(), aTimeout};
}

TEST(PushStop, AStopCutsTheRequestOff) {
  static int argc = 1;
  static char name[] = "test_push_stop";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);  // the service's process
  // The service takes the lookup and never answers; the request's own time-out is two minutes.
  TPushServer server({"--hang"});
  std::stop_source stop;
  std::string error;
  std::string what;
  std::thread push([&] {
    try {
      SendPushMessageWithKey(Settings(server, 120), "a", nlohmann::json::object(), error, stop.get_token());
    } catch (const EPushError& e) {
      what = e.what();
    }
  });
  while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.request_stop();
  push.join();  // within about a second: curl asks for the stop at least once a second
  EXPECT_EQ(what, "The push was cut off");

  // Stopped before it starts: nothing is asked.
  TPushServer idle({"--keys", "a=k"});
  EXPECT_THROW(SendPushMessageWithKey(Settings(idle, 20), "a", nlohmann::json::object(), error, stop.get_token()),
               EPushError);
  EXPECT_TRUE(idle.Requests().empty());
}

}  // namespace
}  // namespace vl::test
