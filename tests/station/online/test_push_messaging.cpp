// Push messages against the fake push service over HTTPS: the lookup and the send with their
// headers and body, the service's errors, failures reported in a successful reply, certificates
// that must not be trusted, a hanging service, a redirect, and settings of the wrong form.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>

#include "PushServer.h"
#include "station/online/PushMessaging.h"
#include "support/DebugCapture.h"

namespace vl::test {
namespace {

// Sends push messages to a local HTTPS service and checks both what it received and what the
// caller is told. A send is two requests: a GET that looks up the key for a name, then a POST that
// sends the data to that key. Refusals and failed deliveries return false with an error text,
// while settings of the wrong form, untrusted certificates and timeouts throw EPushError. Each
// case starts its own server, so its request log holds that case alone. The last test checks the
// body text without a server.
const std::string cServerKey = "AAAAbcdEf01:" + std::string(160, 'x') + "-_";
const std::string cSenderId = "123456789012";

class PushMessagingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps a reference to argc and uses argv for as long as it exists, so all
    // three must be static and not locals of this function.
    static int argc = 1;
    static char name[] = "test_push_messaging";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so an existing one is kept.
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  // The values are filled in by position: endpoint, server key, sender id, CA file, timeout. A
  // change in the field order of TPushSettings has to be followed here and in the literal settings
  // further down.
  static TPushSettings SettingsFor(const TPushServer& aServer, long aTimeout = 20) {
    return {aServer.Endpoint(), cServerKey, cSenderId, aServer.CaFile(), aTimeout};
  }
};

TEST_F(PushMessagingTest, LooksTheKeyUpThenSendsAsciiBody) {
  TPushServer server({"--keys", "+380501234567=group-key-1"});
  // Cyrillic letters, quotes and a line break all need escaping in the body and must still come
  // back unchanged after parsing.
  const nlohmann::json data{{"msg_type", "1"}, {"text", "Заключение: ритм синусовый \"норма\"\n"}};
  std::string error;
  ASSERT_TRUE(SendPushMessageWithKey(SettingsFor(server), "+380501234567", data, error)) << error;
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/fcm/notification");
  // An unescaped '+' in a query is read as a space, so this passes only if the name was
  // percent-encoded.
  EXPECT_EQ(requests[0]["query"]["notification_key_name"][0], "+380501234567");  // '+' arrives as itself
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["path"], "/fcm/send");
  // Both requests must carry the same three headers; the lookup has a content type although it is
  // a GET.
  for (const auto& r : requests) {
    EXPECT_EQ(r["headers"]["authorization"], "key=" + cServerKey);
    EXPECT_EQ(r["headers"]["project_id"], cSenderId);
    EXPECT_EQ(r["headers"]["content-type"], "application/json; charset=UTF-8");
  }
  // Kept as raw text, because parsing would turn the escapes back into letters and hide whether
  // they were sent.
  const std::string body = requests[1]["body"];
  EXPECT_EQ(body.find("NOT ASCII"), std::string::npos);
  EXPECT_NE(body.find("\\u0417"), std::string::npos) << body;  // З as an escape
  const auto sent = nlohmann::json::parse(body);
  EXPECT_EQ(sent["to"], "group-key-1");
  EXPECT_EQ(sent["data"], data);  // the Cyrillic text arrives unchanged
}

TEST_F(PushMessagingTest, ServiceErrorsAndFailedDeliveriesAreFalse) {
  struct TCase {
    const char* rWhat;
    QStringList rOptions;
    const char* rKeyName;
    std::string rError;
    // 1 when the lookup already failed and nothing was sent, 2 when the send was reached.
    size_t rRequests;
  };
  // The error text comes from the most specific place: the "error" field of a JSON reply, the
  // plain body if it is no JSON, or the reason in "results" when the service accepted the send but
  // no delivery succeeded.
  const TCase cases[] = {
      {"unknown sender: no send", {"--keys", "a=k"}, "nobody", "notification_key not found", 1},
      {"send refused, JSON error", {"--keys", "a=k", "--send-status", "401", "--send-body", R"({"error":"InvalidKey"})"},
       "a", "InvalidKey", 2},
      {"send refused, plain body", {"--keys", "a=k", "--send-status", "500", "--send-body", "Unavailable"}, "a",
       "Unavailable", 2},
      {"accepted but the delivery failed",
       {"--keys", "a=k", "--send-body", R"({"success":0,"failure":1,"results":[{"error":"NotRegistered"}]})"}, "a",
       "NotRegistered", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rWhat);
    TPushServer server(c.rOptions);
    std::string error;
    EXPECT_FALSE(SendPushMessageWithKey(SettingsFor(server), c.rKeyName, nlohmann::json::object(), error));
    EXPECT_EQ(error, c.rError);
    EXPECT_EQ(server.Requests().size(), c.rRequests);
  }
}

// A success reply counts the deliveries: the message was sent when at least one device got it
// (resending would repeat it there); it failed only when every delivery failed. Either way the
// failures reach the debug output with their reason.
TEST_F(PushMessagingTest, DeliveryCountsOfAnAcceptedSend) {
  struct TCase {
    const char* rWhat;
    const char* rBody;
    bool rSent;
    std::string rError;
    const char* rLogged;  // a part of the debug line, nullptr: no line
  };
  // A success count above 0 means sent, with an empty error even if some deliveries failed. When
  // all fail, the first reason is given: "Unavailable", not "x". Without a reason the text is
  // "failure". A failure count with no success count is treated as no success, and a reply without
  // either count passes as sent.
  const TCase cases[] = {
      {"two of three devices", R"({"success":2,"failure":1,"failed_registration_ids":["d3"]})", true, "",
       "delivered to 2 device(s), not to 1: failure"},
      {"one of two, with the reason",
       R"({"success":1,"failure":1,"results":[{"message_id":"m1"},{"error":"NotRegistered"}]})", true, "",
       "not to 1: NotRegistered"},
      {"every device failed", R"({"success":0,"failure":2,"results":[{"error":"Unavailable"},{"error":"x"}]})", false,
       "Unavailable", "delivered to no device (2 failed): Unavailable"},
      {"failures without a success count", R"({"failure":1})", false, "failure", "delivered to no device"},
      {"all delivered", R"({"success":3,"failure":0})", true, "", nullptr},
      {"a body without counts", R"({"message_id":"m"})", true, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rWhat);
    TPushServer server({"--keys", "a=k", "--send-body", c.rBody});
    // Has to exist before the send, so that the line written during the call is captured.
    TDebugCapture debug;
    std::string error;
    EXPECT_EQ(SendPushMessageWithKey(SettingsFor(server), "a", nlohmann::json::object(), error), c.rSent);
    EXPECT_EQ(error, c.rError);
    EXPECT_EQ(server.Requests().size(), 2u);
    if (c.rLogged) {
      EXPECT_TRUE(debug.Contains(c.rLogged)) << ::testing::PrintToString(debug.Lines());
    } else {
      // With no failed delivery nothing is logged, so not even the common word of the lines may
      // appear.
      EXPECT_FALSE(debug.Contains("delivered")) << ::testing::PrintToString(debug.Lines());
    }
  }
}

TEST_F(PushMessagingTest, UntrustedPeersAndStuckServicesRaise) {
  struct TCase {
    const char* rWhat;
    QStringList rOptions;
    bool rWithCa;
    long rTimeout;
  };
  // The first two servers know the key "a", so if their certificate were accepted the send would
  // follow and show up in the log. The timeout of 1 keeps the hanging case short.
  const TCase cases[] = {
      {"certificate for another host", {"--cert", "wrong-host", "--keys", "a=k"}, true, 20},
      {"certificate of an unknown CA", {"--keys", "a=k"}, false, 20},
      {"service never answers", {"--hang"}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rWhat);
    TPushServer server(c.rOptions);
    TPushSettings settings = SettingsFor(server, c.rTimeout);
    // Without the CA file the certificate made for the tests has no known issuer.
    if (!c.rWithCa) settings.rCaFile.clear();
    std::string error;
    EXPECT_THROW(SendPushMessageWithKey(settings, "a", nlohmann::json::object(), error), EPushError);
    // Nothing was sent (the hanging service saw the lookup only).
    for (const auto& r : server.Requests()) EXPECT_NE(r["path"], "/fcm/send");
  }
}

TEST_F(PushMessagingTest, RedirectIsNotFollowed) {
  // The target knows the key too, so a followed redirect would get a usable answer and be visible
  // in its log.
  TPushServer target({"--keys", "a=k"});
  TPushServer server({"--redirect", QString::fromStdString(target.Endpoint() + "/fcm/notification?notification_key_name=a")});
  TPushSettings settings = SettingsFor(server);
  std::string error;
  // An unfollowed redirect counts as an answer from the service, so it returns false instead of
  // throwing.
  EXPECT_FALSE(SendPushMessageWithKey(settings, "a", nlohmann::json::object(), error));
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(target.Requests().empty());  // the key never reached the other host
}

TEST_F(PushMessagingTest, SettingsOfTheWrongFormSendNothing) {
  struct TCase {
    std::string rKey;
    std::string rSender;
    std::string rEndpoint;
  };
  // The valid key has its colon at index 11, followed by 160 filler characters and "-_". Each case
  // below breaks one thing only: index 11 is the colon, and index 50 lies within the filler.
  const std::string good = cServerKey;
  const TCase cases[] = {
      {good.substr(1), cSenderId, "https://127.0.0.1:1"},                         // short key
      {std::string(good).replace(11, 1, "-"), cSenderId, "https://127.0.0.1:1"},  // no colon
      {std::string(good).replace(50, 1, "\n"), cSenderId, "https://127.0.0.1:1"}, // a line break into the headers
      {std::string(good).replace(50, 1, "+"), cSenderId, "https://127.0.0.1:1"},  // not URL-safe base64
      {good, "12345678901", "https://127.0.0.1:1"},                               // 11 digits
      {good, "12345678901a", "https://127.0.0.1:1"},
      {good, cSenderId, "http://127.0.0.1:1"},                                     // not https
  };
  for (const auto& c : cases) {
    std::string error;
    try {
      // If a bad value passed the checks, the request would go to a port where a quick failure is
      // expected, and the message check below would tell that apart from a refusal.
      SendPushMessageWithKey({c.rEndpoint, c.rKey, c.rSender, "", 1}, "a", nlohmann::json::object(), error);
      ADD_FAILURE() << "accepted " << c.rSender << " " << c.rEndpoint;
    } catch (const EPushError& e) {
      const std::string what = e.what();
      // Takes 20 characters after the colon. They end at index 31, before the character changed at
      // 50, so the piece is the same filler in every case.
      EXPECT_EQ(what.find(c.rKey.substr(12, 20)), std::string::npos) << "the key is in the message: " << what;
      EXPECT_EQ(what.find("Push service"), std::string::npos) << "a request was tried: " << what;
    }
  }
  // Settings left empty are named.
  const std::pair<const char*, TCase> unset[] = {{"PushServerKey", {"", cSenderId, "https://127.0.0.1:1"}},
                                                 {"PushSenderId", {good, "", "https://127.0.0.1:1"}},
                                                 {"PushEndpoint", {good, cSenderId, ""}}};
  for (const auto& [name, c] : unset) {
    std::string error;
    try {
      SendPushMessageWithKey({c.rEndpoint, c.rKey, c.rSender, "", 1}, "a", nlohmann::json::object(), error);
      ADD_FAILURE() << "accepted without " << name;
    } catch (const EPushError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
  // The unchanged values pass, so the refusals above come from the single change in each case.
  EXPECT_TRUE(IsPushServerKey(cServerKey));
  EXPECT_TRUE(IsPushSenderId(cSenderId));
}

TEST(PushSendBody, EverythingOutsideAsciiIsEscaped) {
  struct TCase {
    std::string rText;
    std::string rEscaped;
  };
  // The last case is U+1F600. Less 0x10000 it is 0xF600; the upper ten bits, 0x3D, give d83d and
  // the lower ten, 0x200, give de00.
  const TCase cases[] = {
      {"plain", "plain"},
      {"quote \" and backslash \\", "quote \\\" and backslash \\\\"},
      {"line\nbreak\ttab", "line\\nbreak\\ttab"},
      {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {"Ю", "\\u042e"},
      {"€", "\\u20ac"},
      {"\xF0\x9F\x98\x80", "\\ud83d\\ude00"},  // outside the basic plane: a surrogate pair
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rEscaped);
    const std::string body = PushSendBody("k", {{"t", c.rText}});
    // nlohmann::json keeps object keys sorted and dumps without spaces, so "data" precedes "to"
    // and the whole body can be compared as text.
    EXPECT_EQ(body, R"({"data":{"t":")" + c.rEscaped + R"("},"to":"k"})");
    // Bytes of 128 and up fail whether char is signed or not: as negative values they are below
    // 32, otherwise they are above 126.
    EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](char ch) { return ch >= 32 && ch < 127; }));
  }
  // Bytes that are no UTF-8 text are refused, not sent half-escaped.
  EXPECT_THROW(PushSendBody("k", {{"t", std::string("\xff\xfe", 2)}}), nlohmann::json::exception);
}

}  // namespace
}  // namespace vl::test
