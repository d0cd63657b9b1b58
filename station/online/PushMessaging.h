#pragma once
// Push messages to the devices of a record's sender: the device group's notification key is
// looked up by the sender address, then a data message is sent to that key. One HTTPS client per
// call (libcurl): the peer and host are always verified, an extra CA file only through the
// settings, time-outs are set and redirects are never followed, so the server key reaches no
// other host. Blocks the calling thread; never call it on the window thread.

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <stop_token>
#include <string>

namespace vl {

// Where and as whom the station pushes. Kept in the station's settings (registry values under the
// station key: PushEndpoint, PushServerKey, PushSenderId, PushCaFile, PushTimeout); never in the
// program text and never logged.
struct TPushSettings {
  std::string rEndpoint;      // scheme and host, "https://push.example.org"
  std::string rServerKey;     // 11 characters, ':', 162 URL-safe base64 characters
  std::string rSenderId;      // 12 decimal digits
  std::string rCaFile;        // extra trusted CA certificates (PEM); empty: the system's
  long rTimeoutSeconds = 30;  // whole request; connecting gets at most 10 s of it
};

TPushSettings ReadPushSettings();

// A failure that is no answer of the service: settings of the wrong form, no connection, a TLS
// failure, a time-out, a reply that is not what the service sends. The text names no secret.
class EPushError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the key and the sender number have their forms (checked before they go into headers).
bool IsPushServerKey(const std::string& aKey);
bool IsPushSenderId(const std::string& aSenderId);

// The body of a send: {"to": key, "data": data} as plain ASCII, every character outside 32..127
// written as a \u escape.
std::string PushSendBody(const std::string& aNotificationKey, const nlohmann::json& aData);

// Looks the key up and sends. True when the send was accepted: a success status, and unless its
// body counts failed deliveries and not one success (a message that reached some of the devices
// was sent; the failed ones are named in the debug output). False with aError (the service's
// "error" text, else the reply body, else the status) when the service answered with an error
// status or no device got the message; a failed lookup sends nothing. Other failures raise
// EPushError, among them a stop of aStop, which cuts a request off within about a second (the
// service may or may not have the message then).
bool SendPushMessageWithKey(const TPushSettings& aSettings, const std::string& aKeyName, const nlohmann::json& aData,
                            std::string& aError, std::stop_token aStop = {});
// The same with the station's settings.
bool SendPushMessage(const std::string& aKeyName, const nlohmann::json& aData, std::string& aError,
                     std::stop_token aStop = {});

}  // namespace vl
