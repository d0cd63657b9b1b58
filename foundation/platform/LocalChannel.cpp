/*
 * Finds a runtime folder that only the current user can enter and keeps two files per channel
 * there: a lock file that one holder at a time can lock, and a socket that carries one decimal
 * number per connection. Both sides build the paths from RuntimeFolder, so they meet only if it
 * gives them the same folder. The lock has to be acquired before the receiver starts, because
 * starting removes any socket file already there. A connection is first checked for the sender's
 * user id, then its bytes are gathered up to a newline, and the handler runs only if
 * ParseLocalMessage accepts the exact text.
 */
#include "foundation/platform/LocalChannel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include "foundation/Debug.h"

namespace vl {
namespace {

// How long a connection may take to deliver its message before it is dropped.
constexpr int cReceiveTimeoutMs = 2000;

QString ErrnoQText(int aErr) { return QString::fromLocal8Bit(std::strerror(aErr)); }

// A folder only this user can enter: owned by us, a real folder (not a link), no group or other bits.
bool IsPrivateFolder(const QByteArray& aPath, QString* aWhy) {
  struct stat st {};
  if (::lstat(aPath.constData(), &st) != 0) {
    *aWhy = ErrnoQText(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *aWhy = QStringLiteral("not a folder");
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *aWhy = QStringLiteral("owned by another user");
    return false;
  }
  // Mode 0700 leaves 0 under the mask and passes; 0750 leaves 050 and is refused.
  if ((st.st_mode & 077) != 0) {
    *aWhy = QStringLiteral("open to other users");
    return false;
  }
  return true;
}

QString WithSlash(QString aPath) {
  if (!aPath.endsWith(u'/')) aPath += u'/';
  return aPath;
}

}  // namespace

QString RuntimeFolder(QString* aError) {
  QString why;
  const QByteArray overridden = qgetenv("VELSTRAND_RUNTIME_DIR");
  if (!overridden.isEmpty()) {
    // An override that is set but unfit is an error and nothing else is tried, whereas an unfit
    // XDG_RUNTIME_DIR below is passed over for the fallback.
    if (IsPrivateFolder(overridden, &why)) return WithSlash(QString::fromLocal8Bit(overridden));
    if (aError) *aError = QString::fromLocal8Bit(overridden) + QStringLiteral(": ") + why;
    return {};
  }
  const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
  if (!xdg.isEmpty() && IsPrivateFolder(xdg, &why)) return WithSlash(QString::fromLocal8Bit(xdg));
  const QByteArray fallback = "/tmp/velstrand-" + QByteArray::number(::geteuid());
  // An existing folder is no error here, as an earlier run may have made it. Since /tmp is open to
  // all users, the check that follows decides whether it can be used.
  if (::mkdir(fallback.constData(), 0700) != 0 && errno != EEXIST) {
    if (aError) *aError = QString::fromLocal8Bit(fallback) + QStringLiteral(": ") + ErrnoQText(errno);
    return {};
  }
  if (IsPrivateFolder(fallback, &why)) return WithSlash(QString::fromLocal8Bit(fallback));
  if (aError) *aError = QString::fromLocal8Bit(fallback) + QStringLiteral(": ") + why;
  return {};
}

// Empty when there is no runtime folder, so callers must test for that before using the path.
QString ChannelLockPath(const QString& aChannel) {
  const QString dir = RuntimeFolder();
  return dir.isEmpty() ? QString() : dir + QStringLiteral("velstrand-") + aChannel + QStringLiteral(".lock");
}

QString ChannelSocketPath(const QString& aChannel) {
  const QString dir = RuntimeFolder();
  return dir.isEmpty() ? QString() : dir + QStringLiteral("velstrand-") + aChannel + QStringLiteral(".sock");
}

// ---- TSingleInstance ----

TSingleInstance::TSingleInstance(QString aChannel) : fChannel(std::move(aChannel)) {}

TSingleInstance::~TSingleInstance() { Release(); }

TSingleInstance::TResult TSingleInstance::Acquire() {
  // A second call on the holder succeeds without opening the file again; a new descriptor would
  // collide with our own lock.
  if (fFd >= 0) return TResult::Acquired;
  QString why;
  const QString dir = RuntimeFolder(&why);
  if (dir.isEmpty()) {
    fError = QStringLiteral("No private runtime folder: ") + why;
    return TResult::Failed;
  }
  const QString path = dir + QStringLiteral("velstrand-") + fChannel + QStringLiteral(".lock");
  const QByteArray name = QFile::encodeName(path);
  // The lock belongs to the open file, which child processes inherit. Without O_CLOEXEC a program
  // started from here could keep the channel locked after this process has ended.
  const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    fError = path + QStringLiteral(": ") + ErrnoQText(errno);
    return TResult::Failed;
  }
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // close may change errno, so it is saved first.
    const int err = errno;
    ::close(fd);
    // Another holder is a normal answer, not a failure, so fError is left as it was.
    if (err == EWOULDBLOCK) return TResult::AlreadyRunning;
    fError = path + QStringLiteral(": ") + ErrnoQText(err);
    return TResult::Failed;
  }
  fFd = fd;
  return TResult::Acquired;
}

void TSingleInstance::Release() {
  if (fFd < 0) return;
  // The lock file stays: removing it would let a third start lock a new file while a second
  // still holds the old one.
  ::close(fFd);
  fFd = -1;
}

// ---- messages ----

int ParseLocalMessage(const QByteArray& aBytes, const std::vector<int>& aAccepted) {
  // The shortest message is one digit and the newline, two bytes.
  if (aBytes.size() < 2 || aBytes.size() > TLocalMessageReceiver::cMaxMessageBytes || !aBytes.endsWith('\n'))
    return -1;
  const QByteArray digits = aBytes.left(aBytes.size() - 1);
  // toInt alone would also take signs and surrounding spaces. Digits only also means no negative
  // value, so -1 is free to stand for "refused".
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
  // Each number has exactly one spelling: "0" and "7" pass, "07" does not.
  if (digits.size() > 1 && digits[0] == '0') return -1;
  bool ok = false;
  const int value = digits.toInt(&ok);
  if (!ok) return -1;
  return std::find(aAccepted.begin(), aAccepted.end(), value) != aAccepted.end() ? value : -1;
}

TLocalMessageReceiver::TLocalMessageReceiver(QString aChannel, std::vector<int> aAccepted, THandler aHandler,
                                             QObject* aParent)
    : QObject(aParent),
      fChannel(std::move(aChannel)),
      fAccepted(std::move(aAccepted)),
      fHandler(std::move(aHandler)),
      fAllowedUid(::geteuid()) {}

TLocalMessageReceiver::~TLocalMessageReceiver() { Stop(); }

bool TLocalMessageReceiver::Start(QString* aError) {
  if (fServer) return true;
  QString why;
  const QString dir = RuntimeFolder(&why);
  if (dir.isEmpty()) {
    if (aError) *aError = QStringLiteral("No private runtime folder: ") + why;
    return false;
  }
  const QString path = dir + QStringLiteral("velstrand-") + fChannel + QStringLiteral(".sock");
  // The caller holds the channel's guard, so a socket file left here belongs to a gone instance.
  QLocalServer::removeServer(path);
  // The server stays local until it listens, so a failed start leaves fServer empty and Start can
  // be called again.
  auto server = std::make_unique<QLocalServer>();
  // Must be set before listen, which applies it when it creates the socket file.
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(path)) {
    if (aError) *aError = path + QStringLiteral(": ") + server->errorString();
    return false;
  }
  connect(server.get(), &QLocalServer::newConnection, this, &TLocalMessageReceiver::OnNewConnection);
  fServer = std::move(server);
  return true;
}

void TLocalMessageReceiver::Stop() {
  if (!fServer) return;
  fServer->close();
  fServer.reset();
}

bool TLocalMessageReceiver::IsListening() const { return fServer && fServer->isListening(); }

void TLocalMessageReceiver::OnNewConnection() {
  while (QLocalSocket* socket = fServer->nextPendingConnection()) {
    // The server owns its sockets at first; under the receiver, a connection outlives a Stop that
    // deletes the server.
    socket->setParent(this);
    struct ucred cred {};
    socklen_t len = sizeof cred;
    const auto fd = static_cast<int>(socket->socketDescriptor());
    // The kernel supplies this user id, so it does not rest on anything the sender writes.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != fAllowedUid) {
      DebugMsg("Local message on " + fChannel.toStdString() + " refused: the sender is another user (uid " +
               std::to_string(cred.uid) + ")");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
    // A sender that closes without a newline also has to be settled, so the disconnect takes the
    // same path.
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { OnReadable(socket); });
    // The socket is the timer's context, so the timer is dropped if the socket is deleted earlier.
    QTimer::singleShot(cReceiveTimeoutMs, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    // Bytes that arrived before the signals were connected would not be announced again.
    OnReadable(socket);
  }
}

void TLocalMessageReceiver::OnReadable(QLocalSocket* aSocket) {
  // A message may come in pieces: "1" is kept on the socket, and with "2\n" it becomes "12\n".
  QByteArray buffer = aSocket->property("vlBuffer").toByteArray();
  buffer += aSocket->readAll();
  const bool closed = aSocket->state() != QLocalSocket::ConnectedState;
  const qsizetype newline = buffer.indexOf('\n');
  if (newline < 0 && buffer.size() <= cMaxMessageBytes && !closed) {
    aSocket->setProperty("vlBuffer", buffer);
    return;
  }
  // The message ends at its newline; whatever else came with it makes it no exact command.
  aSocket->setProperty("vlBuffer", QByteArray());
  // The signals are cut first, because abort emits disconnected and would lead back into this
  // method. Deletion is deferred since the socket may be emitting the signal being handled.
  aSocket->disconnect(this);
  aSocket->abort();
  aSocket->deleteLater();
  // "1\n2\n" is refused for the newline among its digits, and "12\n3" for not ending in one.
  const int message = ParseLocalMessage(buffer, fAccepted);
  if (message < 0) {
    // A connection that closed without sending a byte is dropped without a debug line.
    if (!buffer.isEmpty())
      DebugMsg("Local message on " + fChannel.toStdString() + " refused: not an accepted command");
    return;
  }
  if (fHandler) fHandler(message);
}

bool SendLocalMessage(const QString& aChannel, int aMessage, QString* aError, int aTimeoutMs) {
  const QString path = ChannelSocketPath(aChannel);
  if (path.isEmpty()) {
    if (aError) *aError = QStringLiteral("No private runtime folder");
    return false;
  }
  QLocalSocket socket;
  socket.connectToServer(path, QIODevice::WriteOnly);
  if (!socket.waitForConnected(aTimeoutMs)) {
    if (aError) *aError = path + QStringLiteral(": ") + socket.errorString();
    return false;
  }
  socket.write(QByteArray::number(aMessage) + '\n');
  // write only fills the socket's buffer, so the loop waits until it is empty. aTimeoutMs limits
  // each wait, not the whole call.
  while (socket.bytesToWrite() > 0)
    if (!socket.waitForBytesWritten(aTimeoutMs)) {
      if (aError) *aError = path + QStringLiteral(": ") + socket.errorString();
      return false;
    }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(aTimeoutMs);
  // True says the bytes were handed over, not that the receiver accepted the command, as no answer
  // is sent.
  return true;
}

}  // namespace vl
