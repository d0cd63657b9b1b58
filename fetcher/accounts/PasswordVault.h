#pragma once
// Mailbox passwords as the registry keeps them: never in clear. ProtectPassword seals the
// password's UTF-8 bytes with AES-256-GCM under a per-user key and a fresh random nonce, and
// returns the sealed bytes as upper-case hexadecimal text (format byte 1, 12-byte nonce,
// ciphertext, 16-byte tag); an empty password is stored as an empty text.
//
// The key (32 random bytes) comes from the Secret Service when one answers on the user's session
// bus (looked up, or made and stored there on first use), else from the key file
// PasswordKeyFileName(), created 0600 in a 0700 folder on first use. Unsealing tries every key
// that is there, so a value stays readable when the Secret Service comes or goes; it never
// creates a key.
//
// Nothing here logs or returns a password anywhere but to the caller.

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vl {

// No key can be had for sealing (the key file is damaged or cannot be written), or sealing
// failed. The text names the file and the reason, never the password.
class EPasswordKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TPasswordKey = std::array<uint8_t, 32>;

// $XDG_CONFIG_HOME/Velstrand/fetcher-password.key (~/.config when the variable is unset or not
// an absolute path).
std::string PasswordKeyFileName();

// Seals aPassword; empty for an empty password. Raises EPasswordKeyError.
std::u16string ProtectPassword(std::u16string_view aPassword);

enum class TUnprotectResult {
  urOk,         // aPassword holds the password (empty for an empty stored text)
  urMalformed,  // not a sealed value of this program (damaged, or an older form)
  urNoKey,      // no key is there to try (key file removed, Secret Service gone)
  urRejected,   // no key opens it: sealed with another key, or altered
};
// Unseals a stored value. Anything but urOk leaves aPassword empty.
TUnprotectResult UnprotectPassword(std::u16string_view aStored, std::u16string& aPassword);
const char* UnprotectResultText(TUnprotectResult aResult);

// Where the Secret Service is reached. The system's is used unless a test installs its own.
class TSecretService {
 public:
  enum class TLookup { slFound, slNone, slUnavailable };
  virtual ~TSecretService() = default;
  // slFound with aKey filled, slNone when the service answers without a key, slUnavailable when
  // no service answers.
  virtual TLookup Lookup(TPasswordKey& aKey) = 0;
  virtual bool Store(const TPasswordKey& aKey) = 0;
};
// Installs aService (nullptr: the system's again). Returns the previous one (nullptr for the
// system's).
std::shared_ptr<TSecretService> SetSecretService(std::shared_ptr<TSecretService> aService);

}  // namespace vl
