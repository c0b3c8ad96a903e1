// The connection drain declared in client_drain.h.
#include "client_drain.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace pagecolor_app {

namespace {

struct Socket {
  int fd;
  sockaddr_storage address;
  socklen_t length;
};

// The port of an internet address or the path of a local one: an accepted
// connection has the local address of its listener (a listener on every
// address takes connections to any of them, on its port).
bool SameListener(const Socket& listener, const Socket& connection) {
  const sockaddr* l = reinterpret_cast<const sockaddr*>(&listener.address);
  const sockaddr* c = reinterpret_cast<const sockaddr*>(&connection.address);
  if (l->sa_family != c->sa_family) return false;
  if (l->sa_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(l)->sin_port == reinterpret_cast<const sockaddr_in*>(c)->sin_port;
  if (l->sa_family == AF_INET6)
    return reinterpret_cast<const sockaddr_in6*>(l)->sin6_port == reinterpret_cast<const sockaddr_in6*>(c)->sin6_port;
  if (l->sa_family == AF_UNIX) {
    const char* lp = reinterpret_cast<const sockaddr_un*>(l)->sun_path;
    const char* cp = reinterpret_cast<const sockaddr_un*>(c)->sun_path;
    return listener.length > sizeof(sa_family_t) && listener.length == connection.length &&
           std::memcmp(lp, cp, listener.length - sizeof(sa_family_t)) == 0;
  }
  return false;
}

// The stream sockets of this process accepted on one of its listeners.
std::vector<int> ClientConnections() {
  std::vector<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      char* end = nullptr;
      long fd = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0' && fd != dirfd(dir)) fds.push_back(static_cast<int>(fd));
    }
    closedir(dir);
  }
  std::vector<Socket> listeners, connections;
  for (int fd : fds) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    int type = 0, accepting = 0;
    socklen_t size = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) continue;
    size = sizeof accepting;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0) continue;
    Socket socket{fd, {}, sizeof(sockaddr_storage)};
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&socket.address), &socket.length) != 0) continue;
    (accepting != 0 ? listeners : connections).push_back(socket);
  }
  std::vector<int> clients;
  for (const Socket& connection : connections) {
    for (const Socket& listener : listeners) {
      if (SameListener(listener, connection)) {
        clients.push_back(connection.fd);
        break;
      }
    }
  }
  return clients;
}

}  // namespace

int DrainClientConnections(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<int> open = ClientConnections();
  // Not closed here: the descriptors belong to the client threads, which
  // see the end of the connection and close them themselves.
  for (int fd : open) shutdown(fd, SHUT_RDWR);
  while (!open.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    open = ClientConnections();
  }
  // A thread frees its client and counts it out after closing the socket.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return static_cast<int>(open.size());
}

namespace {
std::mutex gDeletedMutex;
std::set<pappl_printer_t*> gDeletedWhileRunning;
}  // namespace

void PrinterDeletedWhileRunning(pappl_printer_t* printer) {
  std::lock_guard<std::mutex> lock(gDeletedMutex);
  gDeletedWhileRunning.insert(printer);
}

void PrinterDeleted(pappl_printer_t* printer, pappl_pr_driver_data_t*) {
  {
    std::lock_guard<std::mutex> lock(gDeletedMutex);
    if (gDeletedWhileRunning.erase(printer) != 0) return;
  }
  static std::atomic<bool> drained{false};
  if (drained.exchange(true)) return;
  if (int left = DrainClientConnections(5.0); left != 0)
    papplLog(papplPrinterGetSystem(printer), PAPPL_LOGLEVEL_WARN,
             "%d client connection(s) still open as the server ends.", left);
}

}  // namespace pagecolor_app
