// Loopback peers for tests: a cpp-httplib server on a free port of
// 127.0.0.1, a raw TCP server that answers every request with bytes the test
// writes itself (broken framing, lying lengths, slow answers), free ports,
// child processes (proxies, web servers), scratch directories and a
// self-signed certificate. Nothing here listens on any other address.
//
// Thread-safety: start and stop from the test thread; handlers run on server
// threads.
#ifndef ORBISK_TESTS_SUPPORT_LOOPBACK_H_
#define ORBISK_TESTS_SUPPORT_LOOPBACK_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httplib.h"

namespace orbisk::testing {

class HttpServer {
 public:
  HttpServer() : server_ptr_(std::make_unique<httplib::Server>()), server_(*server_ptr_) {}
  // An HTTPS server with the given PEM certificate and key.
  HttpServer(const std::string& cert, const std::string& key)
      : server_ptr_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())),
        server_(*server_ptr_) {}
  ~HttpServer() { Stop(); }

  httplib::Server& server() { return server_; }

  // Binds to a free port of 127.0.0.1 and serves in the background.
  void Start() {
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void Stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string URL(const std::string& path = "/") const {
    return std::string(dynamic_cast<const httplib::SSLServer*>(&server_) ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_ptr_;
  httplib::Server& server_;
  std::thread thread_;
  int port_ = 0;
};

// Accepts connections one after the other; for each, reads the request head
// and hands the socket to `handler`, then closes it (or resets it, see
// ResetOnClose).
class RawServer {
 public:
  using Handler = std::function<void(int fd, const std::string& request)>;

  explicit RawServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd_, 16);
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string URL(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_; }

  // Makes the connection end with a TCP reset once the handler returns.
  static void ResetOnClose(int fd) {
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  }

  static void Send(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

 private:
  void Loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      handler_(c, req);
      // A connection the handler marked with ResetOnClose ends with a reset
      // rather than an orderly close.
      linger l{};
      socklen_t l_len = sizeof(l);
      ::getsockopt(c, SOL_SOCKET, SO_LINGER, &l, &l_len);
      if (!(l.l_onoff && l.l_linger == 0)) ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A minimal SOCKS4 proxy: serves one connection at a time, records the user
// id of the last CONNECT and relays bytes both ways until either side closes.
class Socks4Server {
 public:
  Socks4Server() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd_, 16);
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~Socks4Server() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::string last_user() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_user_;
  }

 private:
  static bool ReadFull(int fd, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(fd, buf + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }

  void Serve(int c) {
    char head[8];
    if (!ReadFull(c, head, 8) || head[0] != 4 || head[1] != 1) return;
    std::string user;
    char ch;
    while (ReadFull(c, &ch, 1) && ch != '\0') user.push_back(ch);
    {
      std::lock_guard<std::mutex> lock(mu_);
      last_user_ = user;
    }
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    std::memcpy(&dst.sin_port, head + 2, 2);
    std::memcpy(&dst.sin_addr, head + 4, 4);
    int up = ::socket(AF_INET, SOCK_STREAM, 0);
    bool ok = ::connect(up, reinterpret_cast<sockaddr*>(&dst), sizeof(dst)) == 0;
    const char reply[8] = {0, static_cast<char>(ok ? 90 : 91), 0, 0, 0, 0, 0, 0};
    RawServer::Send(c, std::string(reply, 8));
    while (ok && !stop_) {
      pollfd p[2] = {{c, POLLIN, 0}, {up, POLLIN, 0}};
      if (::poll(p, 2, 50) < 0) break;
      char buf[16384];
      bool closed = false;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(p[i].fd, buf, sizeof(buf), 0);
        if (n <= 0) {
          closed = true;
          break;
        }
        RawServer::Send(i == 0 ? up : c, std::string(buf, static_cast<size_t>(n)));
      }
      if (closed) break;
    }
    ::close(up);
  }

  void Loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      Serve(c);
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string last_user_;
  std::thread thread_;
};

// A port of 127.0.0.1 that was free a moment ago.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// True once something accepts connections on 127.0.0.1:port (waits up to 5 s).
inline bool WaitForPort(int port) {
  for (int i = 0; i < 500; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

inline std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// A child process started by the test and stopped (SIGTERM, then SIGKILL) by
// its destructor.
class Subprocess {
 public:
  explicit Subprocess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Subprocess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A scratch directory removed with its content at the end.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/orbisk-net-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p) << content;
    return p;
  }

 private:
  std::string path_;
};

// A self-signed certificate for 127.0.0.1 made with the openssl program;
// empty paths when the program is missing.
struct TestCert {
  std::string cert;
  std::string key;
};
inline TestCert MakeTestCert(const TempDir& dir) {
  std::string openssl = FindProgram("openssl");
  if (openssl.empty()) return {};
  TestCert c{dir.path() + "/cert.pem", dir.path() + "/key.pem"};
  std::string cmd = openssl + " req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                    " -addext subjectAltName=IP:127.0.0.1 -keyout " + c.key +
                    " -out " + c.cert + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  return c;
}

}  // namespace orbisk::testing

#endif  // ORBISK_TESTS_SUPPORT_LOOPBACK_H_
