/*
 * Runs a Python update server as a child process and fills the folder it is given with
 * descriptions, files and signatures. The constructor returns only after the server has printed
 * its port, so Settings() can build a complete set of client settings from Base(), the certificate
 * file and the public key. Files may be published at any time afterwards, and Requests() reads
 * back which paths were asked for. Certificates and keys are shared by the servers of one process,
 * while the folder and the log belong to one object.
 */
#pragma once
// The fake update server (tests/peers/update_server.py) for a test, with the publisher's Ed25519
// key pair made once per test process. Publish() puts a file and its detached signature under
// /update/vl/; Describe() writes the description. Stopped with the object.

#include <QProcess>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "station/online/OnlineUpdate.h"
#include "support/TempDir.h"

namespace vl::test {

class TUpdateServer {
 public:
  explicit TUpdateServer(const QStringList& aOptions = {}) {
    // Www() points into this folder, and writing a file there needs the folder to exist.
    std::filesystem::create_directory(fDir.Path() / "www");
    fProcess.setProcessChannelMode(QProcess::SeparateChannels);
    fProcess.start("/usr/bin/python3", QStringList{Source("/tests/peers/update_server.py"), "--dir",
                                                   QString::fromStdString(fDir.Str()), "--certs",
                                                   QString::fromStdString(Certs().Str())} +
                                           aOptions);
    if (!fProcess.waitForStarted(5000)) throw std::runtime_error("the update server did not start");
    QByteArray line;
    // Output is collected until a whole line is there; each wait may take up to 30 s.
    while (!line.contains('\n')) {
      if (!fProcess.waitForReadyRead(30000)) throw std::runtime_error("the update server did not report its port");
      line += fProcess.readAllStandardOutput();
    }
    if (!line.startsWith("PORT ")) throw std::runtime_error("unexpected start line: " + line.toStdString());
    fPort = line.mid(5).trimmed().toInt();
  }
  ~TUpdateServer() {
    // The process must be gone before fDir is destroyed, as it works in that folder.
    fProcess.kill();
    fProcess.waitForFinished(5000);
  }
  TUpdateServer(const TUpdateServer&) = delete;
  TUpdateServer& operator=(const TUpdateServer&) = delete;

  std::string Base() const { return "https://127.0.0.1:" + std::to_string(fPort); }
  static std::string CaFile() { return Certs().File("ca.pem"); }
  static std::string PublicKeyFile() { return Keys().File("pub.pem"); }

  // Settings that trust this server and the test publisher, with the program's setup script.
  TUpdateSettings Settings() const {
    TUpdateSettings s;
    s.rBaseUrl = Base();
    s.rCaFile = CaFile();
    s.rPublicKeyFile = PublicKeyFile();
    s.rSetupScript = Source("/tools/setup.sh").toStdString();
    s.rTimeoutSeconds = 10;
    return s;
  }

  void Describe(const nlohmann::json& aDescription) { WriteBytes(Www("velstrand_info.json"), aDescription.dump()); }
  // One "setup" entry naming aPath at aVersion.
  void DescribeSetup(const std::string& aVersion, const std::string& aPath) {
    // For version "2.0" and path "a.run" this gives
    // [{"type":"setup","setupInfo":{"versionName":"2.0"},"path":"a.run"}]. The explicit array()
    // keeps the single entry inside a list.
    Describe(nlohmann::json::array({{{"type", "setup"}, {"setupInfo", {{"versionName", aVersion}}}, {"path", aPath}}}));
  }
  // The file and its signature by the test publisher.
  void Publish(const std::string& aName, const std::string& aBytes) {
    WriteBytes(Www(aName), aBytes);
    // openssl signs the file from disk, so it has to be written first. Ed25519 takes the whole
    // message instead of a digest, hence -rawin. The signature lands beside the file as aName.sig.
    Run({"pkeyutl", "-sign", "-rawin", "-inkey", QString::fromStdString(Keys().File("key.pem")), "-in",
         QString::fromStdString(Www(aName)), "-out", QString::fromStdString(Www(aName + ".sig"))});
  }
  std::string Www(const std::string& aName) const { return (fDir.Path() / "www" / aName).string(); }

  // The paths requested so far, in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    std::ifstream in(fDir.File("requests.log"));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line)["path"]);
    return out;
  }

 private:
  static QString Source(const char* aPath) {
    const char* source = std::getenv("VL_SOURCE_DIR");
    if (!source) throw std::runtime_error("VL_SOURCE_DIR is not set");
    return QString::fromUtf8(source) + aPath;
  }
  static void Run(const QStringList& aArgs) {
    // execute() blocks until openssl ends. It returns a negative value if the program cannot start
    // or crashes, so that raises as well.
    if (QProcess::execute("openssl", aArgs) != 0) throw std::runtime_error("openssl failed");
  }
  static const TTempDir& Certs() {
    static const TTempDir certs("update_certs");
    return certs;
  }
  static const TTempDir& Keys() {
    static const TTempDir keys("update_keys");
    // The initializer runs once per process. If openssl fails, the exception leaves this static
    // uninitialized and the next call tries again.
    static const bool made = [] {
      Run({"genpkey", "-algorithm", "ed25519", "-out", QString::fromStdString(keys.File("key.pem"))});
      // The public key is derived from key.pem, so the private key must be made first.
      Run({"pkey", "-in", QString::fromStdString(keys.File("key.pem")), "-pubout", "-out",
           QString::fromStdString(keys.File("pub.pem"))});
      return true;
    }();
    (void)made;
    return keys;
  }
  TTempDir fDir{"update"};
  QProcess fProcess;
  int fPort = 0;
};

}  // namespace vl::test
