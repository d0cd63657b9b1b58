/*
 * Seals mailbox passwords into hexadecimal text for the registry and opens them again. Sealing
 * goes from ProtectPassword through KeyForSealing, which settles on one key and may create it, to
 * Seal and Hex; opening reverses this through FromHex and KeysForOpening, which creates nothing,
 * and then tries Open with the keys found. Both directions share the byte layout of Seal and the
 * associated text, so a change to either makes stored values unreadable. The mutable state they
 * share is the installed Secret Service, guarded by gServiceLock; keys are fetched afresh for each
 * call and not cached.
 */
#include "fetcher/accounts/PasswordVault.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/PosixFile.h"
#include "foundation/TextCodec.h"

#ifdef VL_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace vl {
namespace {

constexpr uint8_t cFormat = 1;
constexpr std::size_t cNonceSize = 12;
constexpr std::size_t cTagSize = 16;
// Binds a sealed value to its use: a blob sealed for anything else under the same key fails.
constexpr std::string_view cAssociated = "VelstrandFetcher Pass 1";
constexpr const char* cKeyFileBase = "fetcher-password.key";

// Bytes that hold key material or a password, wiped when they go.
struct TSecretBytes {
  // Size this once before the secret goes in: a vector that grows frees its old buffer unwiped.
  // FromHex, Open and ProtectPassword do so.
  std::vector<uint8_t> rBytes;
  ~TSecretBytes() {
    if (!rBytes.empty()) OPENSSL_cleanse(rBytes.data(), rBytes.size());
  }
};

void Wipe(TPasswordKey& aKey) { OPENSSL_cleanse(aKey.data(), aKey.size()); }

std::string Hex(const uint8_t* aData, std::size_t aSize) {
  static const char cDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(aSize * 2);
  for (std::size_t i = 0; i < aSize; ++i) {
    out += cDigits[aData[i] >> 4];
    out += cDigits[aData[i] & 15];
  }
  return out;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Takes both letter cases, refuses an odd length, and turns an empty text into no bytes with True.
// After False aBytes may be partly filled, so callers must not use it.
bool FromHex(std::u16string_view aText, std::vector<uint8_t>& aBytes) {
  if (aText.size() % 2 != 0) return false;
  aBytes.resize(aText.size() / 2);
  for (std::size_t i = 0; i < aBytes.size(); ++i) {
    const int hi = HexDigit(aText[2 * i]), lo = HexDigit(aText[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    aBytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

// ---- Secret Service ----

#ifdef VL_HAVE_LIBSECRET
const SecretSchema* KeySchema() {
  static const SecretSchema cSchema = [] {
    SecretSchema s{};
    s.name = "org.velstrand.Fetcher.PasswordKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &cSchema;
}
constexpr const char* cPurpose = "fetcher-password-key";
#endif

// The session bus is asked only when the session names one: without it the library would try to
// start a bus of its own.
bool SessionBusKnown() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class TSystemSecretService final : public TSecretService {
 public:
  TLookup Lookup(TPasswordKey& aKey) override {
#ifdef VL_HAVE_LIBSECRET
    if (!SessionBusKnown()) return TLookup::slUnavailable;
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(KeySchema(), nullptr, &error, "purpose", cPurpose, nullptr);
    // An error counts as no service, not as no key: slNone would make KeyForSealing create and
    // store a new key over one that merely could not be read now.
    if (error) {
      g_error_free(error);
      if (text) secret_password_free(text);
      return TLookup::slUnavailable;
    }
    if (!text) return TLookup::slNone;
    const std::string hex(text);
    secret_password_free(text);
    TSecretBytes held;
    // A usable text is exactly 64 hexadecimal digits, for the 32 bytes of a key; aKey is written
    // after this check, so it stays as it was on any other result.
    const bool ok = FromHex(Utf8ToUtf16(hex), held.rBytes) && held.rBytes.size() == aKey.size();
    if (!ok) return TLookup::slNone;
    std::copy(held.rBytes.begin(), held.rBytes.end(), aKey.begin());
    return TLookup::slFound;
#else
    (void)aKey;
    return TLookup::slUnavailable;
#endif
  }

  bool Store(const TPasswordKey& aKey) override {
#ifdef VL_HAVE_LIBSECRET
    std::string hex = Hex(aKey.data(), aKey.size());
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(KeySchema(), SECRET_COLLECTION_DEFAULT,
                                                   "Velstrand fetcher password key", hex.c_str(), nullptr, &error,
                                                   "purpose", cPurpose, nullptr);
    OPENSSL_cleanse(hex.data(), hex.size());
    if (error) g_error_free(error);
    return ok && !error;
#else
    (void)aKey;
    return false;
#endif
  }
};

std::mutex gServiceLock;
std::shared_ptr<TSecretService> gService;

// Hands out a counted reference taken under the lock, so a service that SetSecretService replaces
// meanwhile lives until the caller is done with it. The lock is not held during the service call
// itself.
std::shared_ptr<TSecretService> CurrentService() {
  std::lock_guard lock(gServiceLock);
  if (gService) return gService;
  static const auto cSystem = std::make_shared<TSystemSecretService>();
  return cSystem;
}

// ---- Key file ----

std::string ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "") + "/.config";
}

enum class TKeyFile { kfFound, kfMissing, kfDamaged };

TKeyFile ReadKeyFile(const std::string& aName, TPasswordKey& aKey, std::string& aError) {
  std::string data;
  switch (ReadWholeFile(aName, data, aError, 4096)) {
    case TReadFileResult::rfMissing: return TKeyFile::kfMissing;
    // Unreadable is kept apart from missing: kfMissing lets KeyFileKeyForSealing make a new key,
    // which must not happen while a file is there whose key may have sealed stored values.
    case TReadFileResult::rfUnreadable: return TKeyFile::kfDamaged;
    case TReadFileResult::rfOk: break;
  }
  const bool ok = data.size() == aKey.size();
  if (ok) std::copy(data.begin(), data.end(), aKey.begin());
  OPENSSL_cleanse(data.data(), data.size());
  if (!ok) {
    aError = "the key file " + aName + " is damaged (it must hold exactly 32 bytes)";
    return TKeyFile::kfDamaged;
  }
  return TKeyFile::kfFound;
}

// Creates the folders of aPath that are missing, each 0700.
void MakeFolders(const std::string& aFolder) {
  if (aFolder.empty() || aFolder == "/" || aFolder == ".") return;
  struct stat st {};
  if (::stat(aFolder.c_str(), &st) == 0) return;
  // Parents first, because mkdir makes one level only. The recursion ends at the first folder that
  // exists, at "/", or at an empty name; EEXIST is accepted since another process may have made
  // the folder after the stat.
  MakeFolders(FolderOf(aFolder));
  if (::mkdir(aFolder.c_str(), 0700) != 0 && errno != EEXIST)
    throw EPasswordKeyError(ErrnoText("cannot create the folder", aFolder, errno));
}

void SyncFolder(const std::string& aFolder) {
  TFd dir(::open(aFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) ::fsync(dir.Get());
}

// The key of the key file, made when there is none. Two programs that create it at the same
// moment agree: the file appears whole under its name (link of a finished temporary file), and
// the one that loses takes the winner's key.
TPasswordKey KeyFileKeyForSealing() {
  const std::string name = PasswordKeyFileName();
  TPasswordKey key{};
  std::string error;
  switch (ReadKeyFile(name, key, error)) {
    case TKeyFile::kfFound: return key;
    case TKeyFile::kfDamaged: throw EPasswordKeyError(error);
    case TKeyFile::kfMissing: break;
  }
  const std::string folder = FolderOf(name);
  MakeFolders(folder);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
    throw EPasswordKeyError("no random bytes for a new password key");
  const std::string temp = name + ".new-" + std::to_string(::getpid());
  {
    TFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) throw EPasswordKeyError(ErrnoText("cannot create the key file", temp, errno));
    // The mode passed to open is cut by the umask and does not apply to a leftover file that
    // O_TRUNC reuses, so fchmod sets it before the key goes in. fsync comes before the link, so
    // the final name never points at unflushed content.
    const bool written = ::fchmod(fd.Get(), 0600) == 0 &&
                         ::write(fd.Get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         ::fsync(fd.Get()) == 0;
    if (!written) {
      const int err = errno;
      ::unlink(temp.c_str());
      throw EPasswordKeyError(ErrnoText("cannot write the key file", temp, err));
    }
  }
  // link fails with EEXIST when the name is taken, where rename would silently replace the other
  // program's key and strand what it had sealed.
  const int linked = ::link(temp.c_str(), name.c_str());
  const int linkErr = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    if (linkErr != EEXIST) throw EPasswordKeyError(ErrnoText("cannot create the key file", name, linkErr));
    // This program lost the race: its own key has sealed nothing yet, and it must seal with the
    // key now in the file.
    Wipe(key);
    if (ReadKeyFile(name, key, error) != TKeyFile::kfFound) throw EPasswordKeyError(error);
    return key;
  }
  // Without this a crash could drop the new name, and with it the only key to passwords saved
  // meanwhile.
  SyncFolder(folder);
  return key;
}

// The key to seal with: the Secret Service's (made there on first use) while one answers and
// takes it, else the key file's.
TPasswordKey KeyForSealing() {
  const std::shared_ptr<TSecretService> service = CurrentService();
  TPasswordKey key{};
  switch (service->Lookup(key)) {
    case TSecretService::TLookup::slFound: return key;
    case TSecretService::TLookup::slNone:
      // The new key is used only once the service has taken it; one kept nowhere would leave the
      // password impossible to open. When either step fails the key file takes over.
      if (RAND_bytes(key.data(), static_cast<int>(key.size())) == 1 && service->Store(key)) return key;
      Wipe(key);
      break;
    case TSecretService::TLookup::slUnavailable: break;
  }
  return KeyFileKeyForSealing();
}

// Every key that is there now, the Secret Service's first.
std::vector<TPasswordKey> KeysForOpening() {
  std::vector<TPasswordKey> keys;
  TPasswordKey key{};
  if (CurrentService()->Lookup(key) == TSecretService::TLookup::slFound) keys.push_back(key);
  std::string error;
  if (ReadKeyFile(PasswordKeyFileName(), key, error) == TKeyFile::kfFound) keys.push_back(key);
  Wipe(key);
  return keys;
}

struct TCipherCtx {
  EVP_CIPHER_CTX* rCtx = EVP_CIPHER_CTX_new();
  ~TCipherCtx() { EVP_CIPHER_CTX_free(rCtx); }
};

bool Seal(const TPasswordKey& aKey, const std::vector<uint8_t>& aPlain, std::vector<uint8_t>& aOut) {
  // Layout: format, nonce, ciphertext, tag. GCM adds no padding, so an 8-byte password gives 1 +
  // 12 + 8 + 16 = 37 bytes, or 74 hexadecimal digits.
  aOut.assign(1 + cNonceSize + aPlain.size() + cTagSize, 0);
  aOut[0] = cFormat;
  uint8_t* nonce = aOut.data() + 1;
  uint8_t* cipher = nonce + cNonceSize;
  // Fresh for each value: under GCM a nonce repeated with the same key breaks both secrecy and the
  // tag.
  if (RAND_bytes(nonce, cNonceSize) != 1) return false;
  TCipherCtx c;
  int len = 0;
  if (!c.rCtx || EVP_EncryptInit_ex(c.rCtx, EVP_aes_256_gcm(), nullptr, aKey.data(), nonce) != 1) return false;
  // A null output pointer feeds the associated text into the tag without encrypting it; it must
  // come before the password's bytes, and Open must pass the same text.
  if (EVP_EncryptUpdate(c.rCtx, nullptr, &len, reinterpret_cast<const uint8_t*>(cAssociated.data()),
                        static_cast<int>(cAssociated.size())) != 1)
    return false;
  if (!aPlain.empty() &&
      EVP_EncryptUpdate(c.rCtx, cipher, &len, aPlain.data(), static_cast<int>(aPlain.size())) != 1)
    return false;
  if (EVP_EncryptFinal_ex(c.rCtx, cipher + aPlain.size(), &len) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(c.rCtx, EVP_CTRL_GCM_GET_TAG, cTagSize, cipher + aPlain.size()) == 1;
}

bool Open(const TPasswordKey& aKey, const std::vector<uint8_t>& aSealed, std::vector<uint8_t>& aPlain) {
  const uint8_t* nonce = aSealed.data() + 1;
  const uint8_t* cipher = nonce + cNonceSize;
  // The caller must have checked for at least 29 bytes; with fewer, this unsigned subtraction
  // would wrap round to a huge size.
  const std::size_t size = aSealed.size() - 1 - cNonceSize - cTagSize;
  std::vector<uint8_t> tag(cipher + size, cipher + size + cTagSize);
  aPlain.assign(size, 0);
  TCipherCtx c;
  int len = 0;
  if (!c.rCtx || EVP_DecryptInit_ex(c.rCtx, EVP_aes_256_gcm(), nullptr, aKey.data(), nonce) != 1) return false;
  if (EVP_DecryptUpdate(c.rCtx, nullptr, &len, reinterpret_cast<const uint8_t*>(cAssociated.data()),
                        static_cast<int>(cAssociated.size())) != 1)
    return false;
  if (size > 0 && EVP_DecryptUpdate(c.rCtx, aPlain.data(), &len, cipher, static_cast<int>(size)) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(c.rCtx, EVP_CTRL_GCM_SET_TAG, cTagSize, tag.data()) != 1) return false;
  uint8_t end[16];
  // Only here is the tag compared. Until this returns 1, aPlain holds unverified bytes, which the
  // caller must discard.
  return EVP_DecryptFinal_ex(c.rCtx, end, &len) == 1;
}

}  // namespace

std::string PasswordKeyFileName() { return ConfigFolder() + "/Velstrand/" + cKeyFileBase; }

std::u16string ProtectPassword(std::u16string_view aPassword) {
  if (aPassword.empty()) return {};
  TSecretBytes plain;
  std::string utf8 = Utf16ToUtf8(aPassword);
  plain.rBytes.assign(utf8.begin(), utf8.end());
  OPENSSL_cleanse(utf8.data(), utf8.size());
  TPasswordKey key = KeyForSealing();
  std::vector<uint8_t> sealed;
  const bool ok = Seal(key, plain.rBytes, sealed);
  Wipe(key);
  if (!ok) throw EPasswordKeyError("the password could not be sealed");
  const std::string hex = Hex(sealed.data(), sealed.size());
  return std::u16string(hex.begin(), hex.end());
}

TUnprotectResult UnprotectPassword(std::u16string_view aStored, std::u16string& aPassword) {
  aPassword.clear();
  if (aStored.empty()) return TUnprotectResult::urOk;
  std::vector<uint8_t> sealed;
  // The shortest value that passes has 29 bytes, 58 digits. This test guards the size calculation
  // in Open and runs before any key source is asked.
  if (!FromHex(aStored, sealed) || sealed.size() < 1 + cNonceSize + cTagSize || sealed[0] != cFormat)
    return TUnprotectResult::urMalformed;
  std::vector<TPasswordKey> keys = KeysForOpening();
  if (keys.empty()) return TUnprotectResult::urNoKey;
  TUnprotectResult result = TUnprotectResult::urRejected;
  for (TPasswordKey& key : keys) {
    TSecretBytes plain;
    // No break after a success: the loop goes on so that a remaining key is wiped too, while the
    // first test skips needless decryption.
    if (result != TUnprotectResult::urOk && Open(key, sealed, plain.rBytes)) {
      aPassword = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(plain.rBytes.data()), plain.rBytes.size()));
      result = TUnprotectResult::urOk;
    }
    Wipe(key);
  }
  return result;
}

const char* UnprotectResultText(TUnprotectResult aResult) {
  switch (aResult) {
    case TUnprotectResult::urOk: return "read";
    case TUnprotectResult::urMalformed: return "not a sealed value: damaged, or written in an older form";
    case TUnprotectResult::urNoKey: return "no key to open it: the key file is gone and no Secret Service holds one";
    case TUnprotectResult::urRejected: return "sealed with another key, or altered";
  }
  return "?";
}

std::shared_ptr<TSecretService> SetSecretService(std::shared_ptr<TSecretService> aService) {
  std::lock_guard lock(gServiceLock);
  std::shared_ptr<TSecretService> previous = std::move(gService);
  // Null in gService stands for the system's service, so previous comes back null when none was
  // installed, and passing it back restores that state.
  gService = std::move(aService);
  return previous;
}

}  // namespace vl
