// A small static web server for the bundled sample site, used by `make demo`
// and by the whole-binary crawl tests. It serves one directory on 127.0.0.1
// only, with two optional files at the top of that directory:
//
//   _redirects   lines "<from> <to> <status>": answers <from> with a redirect
//   _headers     lines "<path> <Name>: <value>": adds the header to the
//                response of <path> (exact), or of every path that starts
//                with <path> minus its final "*" when it ends with "*";
//                read afresh for every request
//
// A directory asked for without its trailing slash is redirected to the
// slash form. In sitemap.xml, {{ORIGIN}} stands for the address the site is
// served at. Missing paths get a small HTML page with status 404. With
// -schema-dir it also serves the schema.org vocabulary files found in that directory, so
// JSON-LD checks work without leaving the machine.
//
// Prints "http://127.0.0.1:<port>/" on its first line once it listens, then
// serves until it gets SIGINT or SIGTERM.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "httplib.h"

namespace {

struct HeaderRule {
  std::string path;
  std::string name;
  std::string value;
};

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    lines.push_back(line.substr(start));
  }
  return lines;
}

bool Matches(const HeaderRule& rule, const std::string& path) {
  if (!rule.path.empty() && rule.path.back() == '*') {
    return path.rfind(rule.path.substr(0, rule.path.size() - 1), 0) == 0;
  }
  return path == rule.path;
}

std::vector<HeaderRule> HeaderRules(const std::string& root) {
  std::vector<HeaderRule> rules;
  for (const std::string& line : Lines(root + "/_headers")) {
    std::istringstream fields(line);
    HeaderRule rule;
    fields >> rule.path;
    std::string rest;
    std::getline(fields, rest);
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) continue;
    const size_t name_start = rest.find_first_not_of(" \t");
    rule.name = rest.substr(name_start, colon - name_start);
    const size_t value_start = rest.find_first_not_of(" \t", colon + 1);
    rule.value = value_start == std::string::npos ? "" : rest.substr(value_start);
    rules.push_back(std::move(rule));
  }
  return rules;
}

int Usage() {
  std::fprintf(stderr,
               "usage: orbisk-demo-site -root DIR [-port N] [-schema-dir DIR] [-delay-ms N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // SIGINT and SIGTERM are taken by a thread that stops the server; every
  // other thread inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string root;
  std::string schema_dir;
  int port = 0;
  int delay_ms = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "-root") {
      root = value;
    } else if (arg == "-port") {
      port = std::atoi(value.c_str());
    } else if (arg == "-schema-dir") {
      schema_dir = value;
    } else if (arg == "-delay-ms") {
      delay_ms = std::atoi(value.c_str());
    } else {
      return Usage();
    }
  }
  if (root.empty()) return Usage();

  httplib::Server server;
  if (!server.set_mount_point("/", root)) {
    std::fprintf(stderr, "orbisk-demo-site: cannot serve %s\n", root.c_str());
    return 1;
  }
  server.set_file_extension_and_mimetype_mapping("html", "text/html; charset=utf-8");

  // _headers is read for each request, so a test can change the headers of
  // a page between two crawls.
  server.set_file_request_handler(
      [root, delay_ms](const httplib::Request& req, httplib::Response& res) {
        if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        for (const HeaderRule& rule : HeaderRules(root)) {
          if (Matches(rule, req.path)) res.set_header(rule.name, rule.value);
        }
      });
  // Private files of the site are not part of it.
  for (const char* hidden : {"/_redirects", "/_headers"}) {
    server.Get(hidden, [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  }

  for (const std::string& line : Lines(root + "/_redirects")) {
    std::istringstream fields(line);
    std::string from, to;
    int status = 301;
    fields >> from >> to >> status;
    if (from.empty() || to.empty()) continue;
    server.Get(from, [to, status](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(to, status);
    });
  }

  if (!schema_dir.empty()) {
    const std::pair<const char*, const char*> files[] = {
        {"/version/latest/schemaorg-all-https.jsonld", "/schemaorg-all-https.jsonld"},
        {"/docs/jsonldcontext.json", "/jsonldcontext.json"},
    };
    for (const auto& [url_path, file] : files) {
      const std::string path = schema_dir + file;
      server.Get(url_path, [path](const httplib::Request&, httplib::Response& res) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
          res.status = 404;
          return;
        }
        std::ostringstream body;
        body << in.rdbuf();
        res.set_content(body.str(), "application/ld+json");
      });
    }
  }

  // Like most web servers, answer a directory named without its trailing
  // slash with a redirect to the slash form.
  server.set_pre_routing_handler([root](const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    // The sitemap names pages by absolute address, which depends on the port.
    if (path == "/sitemap.xml") {
      std::ifstream in(root + "/sitemap.xml", std::ios::binary);
      if (!in) return httplib::Server::HandlerResponse::Unhandled;
      std::ostringstream body;
      body << in.rdbuf();
      std::string xml = body.str();
      const std::string origin = "http://" + req.get_header_value("Host");
      for (size_t at = xml.find("{{ORIGIN}}"); at != std::string::npos;
           at = xml.find("{{ORIGIN}}", at + origin.size())) {
        xml.replace(at, 10, origin);
      }
      res.set_content(xml, "application/xml");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (path.empty() || path.back() == '/' || path.find("..") != std::string::npos) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    struct stat st;
    if (stat((root + path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    res.set_redirect(path + "/", 301);
    return httplib::Server::HandlerResponse::Handled;
  });

  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404 && res.body.empty()) {
      res.set_content(
          "<!DOCTYPE html><html><head><title>Not found</title></head>"
          "<body><h1>Page not found</h1><p>Try the <a href=\"/\">home page</a>.</p></body></html>",
          "text/html; charset=utf-8");
    }
  });

  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                              : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "orbisk-demo-site: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::thread stopper([&server, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
  });
  stopper.detach();
  std::printf("http://127.0.0.1:%d/\n", bound);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
