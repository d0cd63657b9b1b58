/*
 * Runs a Python push service as a child process for as long as the object lives. The constructor
 * blocks until the service has printed its port, so Endpoint() can be used at once. The service
 * logs into the object's own folder, and Requests() parses that log afresh at each call.
 */
#pragma once
// The fake push service (tests/peers/push_server.py) for a test: started in a private folder,
// stopped with the object. Requests() reads what it was asked. The certificates are made once
// per test process and shared by its servers.

#include <QProcess>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace vl::test {

class TPushServer {
 public:
  explicit TPushServer(const QStringList& aOptions) {
    const char* source = std::getenv("VL_SOURCE_DIR");
    if (!source) throw std::runtime_error("VL_SOURCE_DIR is not set");
    // Error output stays out of the stream that is searched for the port line.
    fProcess.setProcessChannelMode(QProcess::SeparateChannels);
    fProcess.start("/usr/bin/python3", QStringList{QString::fromUtf8(source) + "/tests/peers/push_server.py", "--dir",
                                                   QString::fromStdString(fDir.Str()), "--certs",
                                                   QString::fromStdString(Certs().Str())} +
                                           aOptions);
    if (!fProcess.waitForStarted(5000)) throw std::runtime_error("the push service did not start");
    QByteArray line;
    // The line may arrive in pieces, so chunks are joined until a newline is seen. The 30 s limit
    // applies to each wait, not to the whole loop.
    while (!line.contains('\n')) {
      if (!fProcess.waitForReadyRead(30000)) throw std::runtime_error("the push service did not report its port");
      line += fProcess.readAllStandardOutput();
    }
    if (!line.startsWith("PORT ")) throw std::runtime_error("unexpected start line: " + line.toStdString());
    // "PORT 8443\n" loses its first five characters and the newline, leaving 8443.
    fPort = line.mid(5).trimmed().toInt();
  }
  ~TPushServer() {
    fProcess.kill();
    // Waits for the process to end before the members, the folder among them, are destroyed.
    fProcess.waitForFinished(5000);
  }
  TPushServer(const TPushServer&) = delete;
  TPushServer& operator=(const TPushServer&) = delete;

  std::string Endpoint() const { return "https://127.0.0.1:" + std::to_string(fPort); }
  std::string CaFile() const { return Certs().File("ca.pem"); }

  std::vector<nlohmann::json> Requests() const {
    std::vector<nlohmann::json> out;
    // A log that does not exist yet reads as no requests.
    std::ifstream in(fDir.File("requests.log"));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  static const TTempDir& Certs() {
    static const TTempDir certs("push_certs");
    return certs;
  }
  TTempDir fDir{"push"};
  QProcess fProcess;
  int fPort = 0;
};

}  // namespace vl::test
