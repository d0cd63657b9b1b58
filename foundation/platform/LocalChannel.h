#pragma once
// Messages between the programs of one user, and the single-instance guard built on them.
//
// Each program window that other programs address has a channel name (its window class name:
// "TArchiveForm" for the station, "TFetcherSettingsForm" for the fetcher). The channel lives in
// the user's private runtime folder (RuntimeFolder below) as two files:
//   velstrand-<name>.lock   held with flock(2) by the running instance for its whole life
//   velstrand-<name>.sock   the local socket on which that instance receives messages
// A message is its number as decimal text followed by '\n' ("1128\n"); the receiver takes only a
// message that is exactly one of the numbers it accepts, from a peer whose uid (SO_PEERCRED) is
// the receiver's own.

#include <QObject>
#include <QString>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace vl {

// The messages the programs exchange.
constexpr int cMsgArchivesChanged = 1128;  // fetcher -> station: the accounts changed
constexpr int cMsgShowFetcher = 1025;      // second fetcher start -> first: show the window

// Channel names (the window classes the messages are addressed to).
inline constexpr char cStationChannel[] = "TArchiveForm";
inline constexpr char cFetcherChannel[] = "TFetcherSettingsForm";

// The folder of the lock files and sockets, ending with '/': $XDG_RUNTIME_DIR when it is a
// folder of this user that only the user can enter, else /tmp/velstrand-<uid>/ (created 0700;
// refused when it exists as anything but a 0700 folder of this user). Empty, with aError set,
// when no such folder can be had. VELSTRAND_RUNTIME_DIR overrides both (tests).
QString RuntimeFolder(QString* aError = nullptr);

QString ChannelLockPath(const QString& aChannel);
QString ChannelSocketPath(const QString& aChannel);

// The single-instance guard: Acquire takes the channel's lock without waiting. The lock is a
// kernel flock on an open file, so two starts at the same moment cannot both have it, and a
// crashed instance leaves no stale lock behind. The guard holds it until Release or destruction.
class TSingleInstance {
 public:
  explicit TSingleInstance(QString aChannel);
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  enum class TResult { Acquired, AlreadyRunning, Failed };
  // Failed (with ErrorText) when the runtime folder or the lock file cannot be had.
  TResult Acquire();
  void Release();
  bool IsHeld() const { return fFd >= 0; }
  const QString& ErrorText() const { return fError; }
  const QString& Channel() const { return fChannel; }

 private:
  QString fChannel;
  QString fError;
  int fFd = -1;
};

// Receives the messages of one channel. Start only while holding the channel's guard: a stale
// socket file of a gone instance is removed first. Each accepted message is passed to the
// handler on the thread that owns the receiver (the window thread).
class TLocalMessageReceiver : public QObject {
  Q_OBJECT
 public:
  using THandler = std::function<void(int aMessage)>;
  TLocalMessageReceiver(QString aChannel, std::vector<int> aAccepted, THandler aHandler, QObject* aParent = nullptr);
  ~TLocalMessageReceiver() override;

  bool Start(QString* aError = nullptr);
  void Stop();
  bool IsListening() const;

  // The uid a peer must have; the receiver's own by default (tests name another to see a refusal).
  void SetAllowedUid(uid_t aUid) { fAllowedUid = aUid; }

  // Longest message read from one connection; a longer one is refused.
  static constexpr int cMaxMessageBytes = 32;

 private:
  void OnNewConnection();
  void OnReadable(QLocalSocket* aSocket);

  QString fChannel;
  std::vector<int> fAccepted;
  THandler fHandler;
  uid_t fAllowedUid;
  std::unique_ptr<QLocalServer> fServer;
};

// Parses one message: the exact text "<number>\n" of a number in aAccepted, else -1.
int ParseLocalMessage(const QByteArray& aBytes, const std::vector<int>& aAccepted);

// Sends aMessage to the instance that receives on aChannel. False, with aError, when nobody
// receives there or the message could not be written within aTimeoutMs.
bool SendLocalMessage(const QString& aChannel, int aMessage, QString* aError = nullptr, int aTimeoutMs = 2000);

}  // namespace vl
