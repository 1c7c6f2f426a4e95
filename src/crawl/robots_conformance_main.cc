// robots-conformance FILE...
//
// Runs robots.txt matching cases through the robots matcher. Each FILE is a
// JSON array of cases:
//   {"robots_txt": text (or "robots_txt_hex": the raw bytes in hex),
//    "user_agent": text, "url": text, "allowed": bool,
//    "google_specific": bool, "id": number, "test": text, "note": text}
// Prints every failing case, then
//   non-google: N passed, M failed
//   google: N passed, M failed
// Exit status: 0 when every case that is not google-specific passes, 1 when
// one fails (a malformed case counts as a failure), 2 on a usage error or a
// file that cannot be read as such an array.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "crawl/robots.h"
#include "nlohmann/json.hpp"

namespace {

struct Tally {
  int passed = 0;
  int failed = 0;
};

bool DecodeHex(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Quotes a text for one output line: escapes controls, shortens long texts.
std::string Show(const std::string& s) {
  constexpr size_t kMax = 120;
  std::string out = "\"";
  for (size_t i = 0; i < s.size() && i < kMax; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  if (s.size() > kMax) out += "... (" + std::to_string(s.size()) + " bytes)";
  return out;
}

// Runs the cases of one file; returns false when the file cannot be used.
bool RunFile(const std::string& path, Tally* non_google, Tally* google) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "robots-conformance: " << path << ": cannot open file\n";
    return false;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  nlohmann::json cases = nlohmann::json::parse(buffer.str(), nullptr,
                                               /*allow_exceptions=*/false);
  if (cases.is_discarded() || !cases.is_array()) {
    std::cerr << "robots-conformance: " << path
              << ": not a JSON array of cases\n";
    return false;
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const nlohmann::json& c = cases[i];
    std::string label = path + " case " + std::to_string(i + 1);
    if (c.is_object() && c.contains("id") && c["id"].is_number_integer()) {
      label = path + " #" + std::to_string(c["id"].get<long long>());
    }
    if (c.is_object() && c.contains("test") && c["test"].is_string()) {
      label += " (" + c["test"].get<std::string>() + ")";
    }
    bool is_google = c.is_object() && c.contains("google_specific") &&
                     c["google_specific"].is_boolean() &&
                     c["google_specific"].get<bool>();
    Tally* tally = is_google ? google : non_google;

    std::string robots_txt, error;
    auto text = [&](const char* key) -> const nlohmann::json* {
      if (!c.is_object() || !c.contains(key) || !c[key].is_string()) {
        return nullptr;
      }
      return &c[key];
    };
    if (const auto* t = text("robots_txt")) {
      robots_txt = t->get<std::string>();
    } else if (const auto* h = text("robots_txt_hex")) {
      if (!DecodeHex(h->get<std::string>(), &robots_txt)) {
        error = "robots_txt_hex is not hex";
      }
    } else {
      error = "no robots_txt or robots_txt_hex text";
    }
    if (error.empty() && (!text("user_agent") || !text("url"))) {
      error = "user_agent and url must be texts";
    }
    if (error.empty() && !(c.contains("allowed") && c["allowed"].is_boolean())) {
      error = "allowed must be true or false";
    }
    if (!error.empty()) {
      std::cout << "BAD  " << label << ": " << error << "\n";
      ++tally->failed;
      continue;
    }

    std::string user_agent = c["user_agent"].get<std::string>();
    std::string url = c["url"].get<std::string>();
    bool want = c["allowed"].get<bool>();
    orbisk::robots::TestResult got =
        orbisk::robots::Parse(robots_txt, user_agent).Test(url);
    if (got.allowed == want) {
      ++tally->passed;
      continue;
    }
    ++tally->failed;
    std::cout << "FAIL " << label << (is_google ? " [google]" : "")
              << ": agent " << Show(user_agent) << " url " << Show(url)
              << ": want " << (want ? "allowed" : "disallowed") << ", got "
              << (got.allowed ? "allowed" : "disallowed");
    if (!got.matched_rule.empty()) {
      std::cout << " by " << Show(got.matched_rule);
    }
    std::cout << "\n";
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: robots-conformance FILE...\n";
    return 2;
  }
  Tally non_google, google;
  bool files_ok = true;
  for (int i = 1; i < argc; ++i) {
    files_ok = RunFile(argv[i], &non_google, &google) && files_ok;
  }
  std::cout << "non-google: " << non_google.passed << " passed, "
            << non_google.failed << " failed\n";
  std::cout << "google: " << google.passed << " passed, " << google.failed
            << " failed\n";
  if (!files_ok) return 2;
  return non_google.failed > 0 ? 1 : 0;
}
