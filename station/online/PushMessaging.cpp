/*
 * Looks up a device group's notification key over HTTPS and posts a JSON data message to it.
 * SendPushMessage reads the settings and hands them to SendPushMessageWithKey, which makes one
 * TPushClient, gets the key, builds the body with PushSendBody and posts it. The client checks the
 * settings before it touches curl, and both requests go through Perform, which gathers the reply
 * in a TReply. A refusal by the service comes back as false with aError; other failures are thrown
 * as EPushError.
 */
#include "station/online/PushMessaging.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "foundation/Debug.h"
#include "foundation/RegFunc.h"
#include "foundation/TextCodec.h"

namespace vl {
namespace {

constexpr const char16_t* cStationKey = u"SOFTWARE\\Brantel\\Velstrand";
// Longest reply kept; the service's replies are small JSON objects.
constexpr std::size_t cMaxReplyBytes = 1 << 20;
constexpr long cConnectTimeoutSeconds = 10;

std::string ReadSetting(const char16_t* aName) {
  return Utf16ToUtf8(GetStrParamFromRegistry(HKEY_CURRENT_USER, cStationKey, aName, u""));
}

// curl's global set-up must be finished before a handle is made and is wanted once per process;
// call_once makes other threads wait until the first has done it.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TReply {
  long rStatus = 0;
  std::string rBody;
  bool rTooLong = false;
};

// curl calls this for each piece of the body as it arrives, so the pieces are joined here. A reply
// of exactly 1048576 bytes is still kept; the piece that would pass the limit is dropped whole and
// marks the reply.
std::size_t Collect(char* aData, std::size_t aSize, std::size_t aCount, void* aReply) {
  auto* reply = static_cast<TReply*>(aReply);
  const std::size_t n = aSize * aCount;
  if (reply->rBody.size() + n > cMaxReplyBytes) {
    reply->rTooLong = true;
    return 0;  // aborts the transfer
  }
  reply->rBody.append(aData, n);
  return n;
}

// One client for the call: both requests share its settings and headers.
class TPushClient {
 public:
  TPushClient(const TPushSettings& aSettings, std::stop_token aStop) : fSettings(aSettings), fStop(std::move(aStop)) {
    // A station without the service's settings says which one is missing.
    for (const auto& [value, name] : {std::pair{&aSettings.rEndpoint, "PushEndpoint"},
                                      std::pair{&aSettings.rServerKey, "PushServerKey"},
                                      std::pair{&aSettings.rSenderId, "PushSenderId"}})
      if (value->empty()) throw EPushError(std::string("The push service is not set up: the setting ") + name + " is empty");
    // Both values go into header lines below, so their form is checked first; neither form admits
    // a line break, which would end the header early.
    if (!IsPushServerKey(aSettings.rServerKey)) throw EPushError("The push server key setting has the wrong form");
    if (!IsPushSenderId(aSettings.rSenderId)) throw EPushError("The push sender number setting has the wrong form");
    if (aSettings.rEndpoint.rfind("https://", 0) != 0) throw EPushError("The push endpoint is not an https address");
    GlobalInit();
    fCurl.reset(curl_easy_init());
    if (!fCurl) throw EPushError("Cannot create an HTTP client");
    for (const std::string& h : {std::string("Content-Type: application/json; charset=UTF-8"),
                                 "Authorization: key=" + aSettings.rServerKey, "project_id: " + aSettings.rSenderId}) {
      // The append returns the list's head, which from the second header on is the pointer
      // fHeaders already holds. It is released before the reset, or the reset would free the list
      // just extended. On a null return the old list is untouched and still owned.
      curl_slist* next = curl_slist_append(fHeaders.get(), h.c_str());
      if (!next) throw EPushError("Cannot build the request headers");
      fHeaders.release();
      fHeaders.reset(next);
    }
  }

  TReply Get(const std::string& aPathAndQuery) { return Perform(aPathAndQuery, nullptr); }
  TReply Post(const std::string& aPath, const std::string& aBody) { return Perform(aPath, &aBody); }

  // Percent-encodes a value for the query, so that '&' or '+' in a key name stays part of it:
  // "a+b" becomes "a%2Bb". The buffer belongs to curl and is given back after the copy.
  std::string Escape(const std::string& aValue) {
    char* escaped = curl_easy_escape(fCurl.get(), aValue.data(), static_cast<int>(aValue.size()));
    if (!escaped) throw EPushError("Cannot encode the sender address");
    std::string out(escaped);
    curl_free(escaped);
    return out;
  }

 private:
  // A null aBody makes a GET, otherwise the body is posted. An HTTP error status is returned like
  // any other reply, for the caller to judge; a failed transfer, an overlong reply and a stop
  // throw.
  TReply Perform(const std::string& aPath, const std::string* aBody) {
    CURL* c = fCurl.get();
    // Clears the options of the request before, so nothing of it carries over into the next, but
    // keeps the open connection for reuse.
    curl_easy_reset(c);
    TReply reply;
    const std::string url = fSettings.rEndpoint + aPath;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!fSettings.rCaFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, fSettings.rCaFile.c_str());
    // A whole-request limit of 5 s also limits connecting to 5 s; the default 30 s leaves it at
    // 10.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, std::min(cConnectTimeoutSeconds, fSettings.rTimeoutSeconds));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, fSettings.rTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, fHeaders.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    if (aBody) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // curl keeps only the pointer, so the body must live until the transfer ends.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, aBody->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(aBody->size()));
    }
    // A stop cuts the request off (the station is closing); curl asks at least once a second.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &StopRequested);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &fStop);
    // Catches a stop that came between the lookup and the send, before the next request starts.
    if (fStop.stop_requested()) throw EPushError(cStoppedText);
    const CURLcode rc = curl_easy_perform(c);
    // Tested before rc: the cut-off by Collect arrives as a general write error, which would hide
    // the real reason.
    if (reply.rTooLong) throw EPushError("The push service's reply is too long");
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw EPushError(cStoppedText);
    if (rc != CURLE_OK) throw EPushError(std::string("Push service ") + fSettings.rEndpoint + ": " + curl_easy_strerror(rc));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.rStatus);
    return reply;
  }

  struct TCurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
  };
  struct TSlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  // A nonzero result makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which Perform
  // turns into the stop error.
  static int StopRequested(void* aStop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(aStop)->stop_requested() ? 1 : 0;
  }

  static constexpr const char* cStoppedText = "The push was cut off";
  const TPushSettings& fSettings;
  const std::stop_token fStop;
  std::unique_ptr<CURL, TCurlFree> fCurl;
  std::unique_ptr<curl_slist, TSlistFree> fHeaders;
};

bool IsSuccess(long aStatus) { return aStatus >= 200 && aStatus < 300; }

// The service's error text: "error" of a JSON object reply, else the body, else the status.
std::string ErrorText(const TReply& aReply) {
  // With exceptions off, text that is not JSON gives a discarded value, for which is_object is
  // false. So {"error":"X"} yields "X", a plain "Unauthorized" yields itself, and an empty reply
  // with status 503 yields "HTTP status 503".
  const auto parsed = nlohmann::json::parse(aReply.rBody, nullptr, false);
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string())
    return parsed["error"].get<std::string>();
  if (!aReply.rBody.empty()) return aReply.rBody;
  return "HTTP status " + std::to_string(aReply.rStatus);
}

// A count that is absent or not an integer, such as the text "2", is taken as 0.
long long CountOf(const nlohmann::json& aReply, const char* aName) {
  const auto it = aReply.find(aName);
  return it != aReply.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

// A send the service accepted may count deliveries that failed in its body. True (with the first
// error it names) when every delivery failed: failures and not one success. When some devices got
// the message, the send counts as done (sending it again would repeat it on those) and the
// failures are only logged.
bool EveryDeliveryFailed(const TReply& aReply, std::string& aError) {
  const auto parsed = nlohmann::json::parse(aReply.rBody, nullptr, false);
  if (!parsed.is_object()) return false;
  const long long failures = CountOf(parsed, "failure");
  if (failures <= 0) return false;
  std::string reason = "failure";
  if (const auto results = parsed.find("results"); results != parsed.end() && results->is_array())
    for (const auto& r : *results)
      if (r.is_object() && r.contains("error") && r["error"].is_string()) {
        reason = r["error"].get<std::string>();
        break;
      }
  // With failure 1 and success 3 this logs and returns false; with failure 2 and success 0 the
  // first error named goes to aError.
  const long long successes = CountOf(parsed, "success");
  if (successes > 0) {
    DebugMsg("Push message delivered to " + std::to_string(successes) + " device(s), not to " +
             std::to_string(failures) + ": " + reason);
    return false;
  }
  DebugMsg("Push message delivered to no device (" + std::to_string(failures) + " failed): " + reason);
  aError = reason;
  return true;
}

}  // namespace

TPushSettings ReadPushSettings() {
  TPushSettings s;
  s.rEndpoint = ReadSetting(u"PushEndpoint");
  s.rServerKey = ReadSetting(u"PushServerKey");
  s.rSenderId = ReadSetting(u"PushSenderId");
  s.rCaFile = ReadSetting(u"PushCaFile");
  // At least 1 s, because curl takes a time-out of 0 as no limit at all.
  s.rTimeoutSeconds = std::max(1, GetIntParamFromRegistry(HKEY_CURRENT_USER, cStationKey, u"PushTimeout", 30));
  return s;
}

bool IsPushServerKey(const std::string& aKey) {
  auto urlSafe = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  // 11 + 1 + 162 = 174 characters. The size is tested first, so that index 11 and the iterator
  // offsets lie within the text.
  return aKey.size() == 174 && aKey[11] == ':' && std::all_of(aKey.begin(), aKey.begin() + 11, urlSafe) &&
         std::all_of(aKey.begin() + 12, aKey.end(), urlSafe);
}

bool IsPushSenderId(const std::string& aSenderId) {
  return aSenderId.size() == 12 && std::all_of(aSenderId.begin(), aSenderId.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string PushSendBody(const std::string& aNotificationKey, const nlohmann::json& aData) {
  const nlohmann::json body{{"to", aNotificationKey}, {"data", aData}};
  // Strict handling throws on text that is not valid UTF-8 instead of replacing it;
  // SendPushMessageWithKey turns that into an EPushError.
  return body.dump(-1, ' ', true, nlohmann::json::error_handler_t::strict);
}

// aError is written only where false is returned; after true or a throw it is as the caller left
// it.
bool SendPushMessageWithKey(const TPushSettings& aSettings, const std::string& aKeyName, const nlohmann::json& aData,
                            std::string& aError, std::stop_token aStop) {
  TPushClient client(aSettings, std::move(aStop));
  const TReply lookup = client.Get("/fcm/notification?notification_key_name=" + client.Escape(aKeyName));
  if (!IsSuccess(lookup.rStatus)) {
    aError = ErrorText(lookup);
    return false;
  }
  const auto parsed = nlohmann::json::parse(lookup.rBody, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("notification_key") || !parsed["notification_key"].is_string())
    throw EPushError("The push service's key lookup reply has no notification key");
  std::string body;
  try {
    body = PushSendBody(parsed["notification_key"].get<std::string>(), aData);
  } catch (const nlohmann::json::exception&) {
    throw EPushError("The push message is not valid UTF-8 text");
  }
  const TReply send = client.Post("/fcm/send", body);
  if (!IsSuccess(send.rStatus)) {
    aError = ErrorText(send);
    return false;
  }
  return !EveryDeliveryFailed(send, aError);
}

// Reads the settings anew on each call, so a change holds from the next push. The temporary lives
// until the call returns, which the client needs because it keeps only a reference.
bool SendPushMessage(const std::string& aKeyName, const nlohmann::json& aData, std::string& aError,
                     std::stop_token aStop) {
  return SendPushMessageWithKey(ReadPushSettings(), aKeyName, aData, aError, std::move(aStop));
}

}  // namespace vl
