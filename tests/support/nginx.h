// nginx in the foreground on a free 127.0.0.1 port, serving a directory
// (with gzip, as a production server would), for the tests that crawl real
// documentation sites. Its configuration, logs and temporary files live in
// a directory the test owns; the server stops with the object.
//
// Thread-compatible: one object per server.
#ifndef ORBISK_TESTS_SUPPORT_NGINX_H_
#define ORBISK_TESTS_SUPPORT_NGINX_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "support/orbisk_runner.h"

extern char** environ;

namespace orbisk::testing {

class Nginx {
 public:
  // Serves `root`; `dir` must exist and stay for the server's life.
  Nginx(const std::string& dir, const std::string& root) {
    port_ = FreeLoopbackPort();
    const std::string home = dir + "/nginx-" + std::to_string(port_);
    mkdir(home.c_str(), 0755);
    const std::string conf = home + "/nginx.conf";
    std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                        << "pid " << home << "/nginx.pid;\n"
                        << "error_log " << home << "/error.log;\n"
                        << "events { worker_connections 64; }\n"
                        << "http {\n  access_log off;\n  include /etc/nginx/mime.types;\n"
                        << "  client_body_temp_path " << home << ";\n"
                        << "  proxy_temp_path " << home << ";\n"
                        << "  fastcgi_temp_path " << home << ";\n"
                        << "  uwsgi_temp_path " << home << ";\n"
                        << "  scgi_temp_path " << home << ";\n"
                        << "  gzip on;\n"
                        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
                        << "    root " << root << ";\n  }\n}\n";
    std::vector<std::string> args = {"/usr/sbin/nginx", "-c", conf, "-p", home};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; pid_ > 0 && i < 500 && !Accepts(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return pid_ > 0 && Accepts(port_); }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/".
  std::string url() const { return absl::StrCat("http://127.0.0.1:", port_, "/"); }

 private:
  static bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace orbisk::testing

#endif  // ORBISK_TESTS_SUPPORT_NGINX_H_
