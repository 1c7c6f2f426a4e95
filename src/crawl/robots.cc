#include "crawl/robots.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "absl/strings/ascii.h"

namespace orbisk::robots {
namespace {

constexpr std::string_view kBlanks = " \t\v\f\r\n";

std::string_view TrimBlanks(std::string_view s) {
  size_t begin = s.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(kBlanks);
  return s.substr(begin, end - begin + 1);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return absl::ascii_tolower(static_cast<unsigned char>(x)) ==
                  absl::ascii_tolower(static_cast<unsigned char>(y));
         });
}

bool IsTokenChar(char c) {
  return absl::ascii_isalpha(static_cast<unsigned char>(c)) || c == '_' ||
         c == '-';
}

std::string_view TokenPrefix(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  return s.substr(0, n);
}

// "*" alone, or "*" followed by a blank ("* # everyone" after the comment is
// cut, or "* some words").
bool IsGlobalAgent(std::string_view value) {
  return !value.empty() && value[0] == '*' &&
         (value.size() == 1 || kBlanks.find(value[1]) != std::string_view::npos);
}

bool IsHex(char c) { return absl::ascii_isxdigit(static_cast<unsigned char>(c)); }

// Upper-cases the hex digits of every %XX escape and, when `encode_non_ascii`
// is set, percent-encodes every byte outside ASCII.
std::string NormalizeOctets(std::string_view s, bool encode_non_ascii) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      out += '%';
      out += absl::ascii_toupper(static_cast<unsigned char>(s[i + 1]));
      out += absl::ascii_toupper(static_cast<unsigned char>(s[i + 2]));
      i += 2;
    } else if (c >= 0x80 && encode_non_ascii) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool HasLowerHexEscape(std::string_view s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == '%' && IsHex(s[i + 1]) && IsHex(s[i + 2]) &&
        (absl::ascii_islower(static_cast<unsigned char>(s[i + 1])) ||
         absl::ascii_islower(static_cast<unsigned char>(s[i + 2])))) {
      return true;
    }
  }
  return false;
}

// The path and query of a URL: what follows the authority of an absolute or
// scheme-relative URL, or the text itself when it starts with "/"; the
// fragment is dropped; "/" when nothing remains; a leading "?" gains a "/".
std::string PathAndQuery(std::string_view url) {
  url = url.substr(0, url.find('#'));
  size_t path_start;
  if (url.starts_with("//")) {
    path_start = url.find_first_of("/?", 2);
  } else {
    size_t early = url.find_first_of("/?");
    size_t scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos && scheme_end < early) {
      path_start = url.find_first_of("/?", scheme_end + 3);
    } else {
      path_start = early;
    }
  }
  if (path_start == std::string_view::npos) return "/";
  std::string path(url.substr(path_start));
  if (path[0] == '?') path.insert(path.begin(), '/');
  return path;
}

std::vector<uint32_t> FailureTable(std::string_view piece) {
  std::vector<uint32_t> failure(piece.size(), 0);
  uint32_t k = 0;
  for (size_t i = 1; i < piece.size(); ++i) {
    while (k > 0 && piece[i] != piece[k]) k = failure[k - 1];
    if (piece[i] == piece[k]) ++k;
    failure[i] = k;
  }
  return failure;
}

// Knuth-Morris-Pratt: the first position at or after `from` where `piece`
// occurs in `text`, or npos. Linear in the text scanned plus the piece.
size_t FindPiece(std::string_view text, size_t from, std::string_view piece,
                 const std::vector<uint32_t>& failure) {
  if (piece.empty()) return from;
  uint32_t k = 0;
  for (size_t i = from; i < text.size(); ++i) {
    while (k > 0 && text[i] != piece[k]) k = failure[k - 1];
    if (text[i] == piece[k]) ++k;
    if (k == piece.size()) return i + 1 - piece.size();
  }
  return std::string_view::npos;
}

enum class Directive { kNone, kUserAgent, kAllow, kDisallow };

struct Line {
  Directive directive = Directive::kNone;
  std::string_view value;
};

Line ReadLine(std::string_view line) {
  if (line.size() > kMaxLineBytes) line = line.substr(0, kMaxLineBytes);
  line = TrimBlanks(line.substr(0, line.find('#')));
  if (line.empty()) return {};
  std::string_view key, value;
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    key = TrimBlanks(line.substr(0, colon));
    value = TrimBlanks(line.substr(colon + 1));
  } else {
    // A forgotten colon: accepted only as exactly two words, "disallow /x".
    size_t gap = line.find_first_of(kBlanks);
    if (gap == std::string_view::npos) return {};
    key = line.substr(0, gap);
    value = TrimBlanks(line.substr(gap));
    if (value.find_first_of(kBlanks) != std::string_view::npos) return {};
  }
  Line out;
  out.value = value;
  if (EqualsIgnoreCase(key, "user-agent")) {
    out.directive = Directive::kUserAgent;
  } else if (EqualsIgnoreCase(key, "allow")) {
    out.directive = Directive::kAllow;
  } else if (EqualsIgnoreCase(key, "disallow")) {
    out.directive = Directive::kDisallow;
  }
  return out;
}

// Drops a byte-order mark (or the start of one) and the part beyond the read
// limit, together with the line the limit cuts through.
std::string_view Readable(std::string_view text) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  size_t skip = 0;
  while (skip < kBom.size() && skip < text.size() && text[skip] == kBom[skip]) {
    ++skip;
  }
  text.remove_prefix(skip);
  if (text.size() > kMaxParseBytes) {
    bool cut_at_break = text[kMaxParseBytes] == '\n' || text[kMaxParseBytes] == '\r';
    text = text.substr(0, kMaxParseBytes);
    if (!cut_at_break) {
      size_t last_break = text.find_last_of("\r\n");
      text = last_break == std::string_view::npos ? std::string_view()
                                                  : text.substr(0, last_break + 1);
    }
  }
  return text;
}

}  // namespace

std::string ProductToken(std::string_view user_agent) {
  return std::string(TokenPrefix(TrimBlanks(user_agent)));
}

bool UserAgentMatches(std::string_view value, std::string_view token) {
  value = TrimBlanks(value);
  if (IsGlobalAgent(value)) return true;
  std::string_view own = TokenPrefix(value);
  return !own.empty() && EqualsIgnoreCase(own, token);
}

Rules::Compiled Rules::Compile(Rule rule) {
  Compiled c;
  c.octets = NormalizeOctets(rule.pattern, /*encode_non_ascii=*/true);
  c.priority = c.octets.size();
  if (!c.octets.empty() && c.octets.back() == '$') {
    c.anchored = true;
    c.octets.pop_back();
  }
  std::string_view octets = c.octets;
  size_t begin = 0;
  while (true) {
    size_t star = octets.find('*', begin);
    size_t end = star == std::string_view::npos ? octets.size() : star;
    Compiled::Piece piece;
    piece.begin = static_cast<uint32_t>(begin);
    piece.size = static_cast<uint32_t>(end - begin);
    // The first piece is compared in place; empty pieces between "*"s match
    // anywhere and are dropped.
    if (c.pieces.empty() || piece.size > 0 || star == std::string_view::npos) {
      if (!c.pieces.empty()) {
        piece.failure = FailureTable(octets.substr(begin, piece.size));
      }
      c.pieces.push_back(std::move(piece));
    }
    if (star == std::string_view::npos) break;
    begin = star + 1;
  }
  c.rule = std::move(rule);
  return c;
}

// The pieces between "*"s are found left to right, each at its first place
// after the previous one; taking the first place never loses a match, so the
// cost is one pass over the path.
bool Rules::Matches(const Compiled& c, std::string_view path) {
  std::string_view octets = c.octets;
  const auto& pieces = c.pieces;
  std::string_view first = octets.substr(pieces[0].begin, pieces[0].size);
  if (!path.starts_with(first)) return false;
  size_t pos = first.size();
  if (pieces.size() == 1) return !c.anchored || pos == path.size();
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    std::string_view piece = octets.substr(pieces[i].begin, pieces[i].size);
    size_t at = FindPiece(path, pos, piece, pieces[i].failure);
    if (at == std::string_view::npos) return false;
    pos = at + piece.size();
  }
  const Compiled::Piece& last_piece = pieces.back();
  std::string_view last = octets.substr(last_piece.begin, last_piece.size);
  if (c.anchored) {
    return path.size() - pos >= last.size() && path.ends_with(last);
  }
  return FindPiece(path, pos, last, last_piece.failure) != std::string_view::npos;
}

bool PatternMatches(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return false;
  Rules::Compiled c = Rules::Compile(Rule{false, std::string(pattern)});
  return Rules::Matches(c, NormalizeOctets(path, /*encode_non_ascii=*/false));
}

TestResult Rules::Test(std::string_view url) const {
  TestResult result;
  result.path = PathAndQuery(url);
  std::string_view path_only =
      std::string_view(result.path).substr(0, result.path.find('?'));
  if (path_only == "/robots.txt") return result;
  std::string normalized;
  std::string_view path = result.path;
  if (HasLowerHexEscape(path)) {
    normalized = NormalizeOctets(path, /*encode_non_ascii=*/false);
    path = normalized;
  }
  for (const Compiled& c : compiled_) {
    if (!Matches(c, path)) continue;
    if (!c.rule.allow) {
      result.allowed = false;
      result.matched_rule = c.rule.pattern;
    }
    break;
  }
  return result;
}

std::vector<Rule> Rules::rules() const {
  std::vector<Rule> out;
  out.reserve(compiled_.size());
  for (const Compiled& c : compiled_) out.push_back(c.rule);
  return out;
}

Rules Parse(std::string_view robots_txt, std::string_view user_agent) {
  const std::string token = ProductToken(user_agent);
  // Rules of the groups naming the token and of the groups of "*".
  std::vector<Rule> specific, global;
  bool named = false;  // some group names the token
  // The group being read: whether it names the token or "*", and whether a
  // rule line has been seen since its User-agent lines (a User-agent line
  // after a rule starts a new group).
  bool in_group = false, group_named = false, group_global = false;
  bool group_has_rules = false;

  std::string_view text = Readable(robots_txt);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string_view::npos) eol = text.size();
    Line line = ReadLine(text.substr(pos, eol - pos));
    pos = eol + 1;
    if (eol + 1 < text.size() && text[eol] == '\r' && text[eol + 1] == '\n') ++pos;

    switch (line.directive) {
      case Directive::kNone:
        break;
      case Directive::kUserAgent:
        if (!in_group || group_has_rules) {
          in_group = true;
          group_named = group_global = group_has_rules = false;
        }
        if (IsGlobalAgent(line.value)) {
          group_global = true;
        } else if (!token.empty() && UserAgentMatches(line.value, token)) {
          group_named = named = true;
        }
        break;
      case Directive::kAllow:
      case Directive::kDisallow: {
        if (!in_group) break;  // rules before any User-agent line
        group_has_rules = true;
        Rule rule{line.directive == Directive::kAllow, std::string(line.value)};
        if (group_named) specific.push_back(rule);
        if (group_global) global.push_back(std::move(rule));
        break;
      }
    }
  }

  Rules rules;
  for (Rule& rule : named ? specific : global) {
    if (rule.pattern.empty()) continue;  // an empty pattern matches nothing
    rules.compiled_.push_back(Rules::Compile(std::move(rule)));
  }
  std::stable_sort(rules.compiled_.begin(), rules.compiled_.end(),
                   [](const Rules::Compiled& a, const Rules::Compiled& b) {
                     if (a.priority != b.priority) return a.priority > b.priority;
                     return a.rule.allow && !b.rule.allow;
                   });
  return rules;
}

RobotsTester AllowAllTester() {
  return [](std::string_view) { return false; };
}

std::string RobotsUserAgent(std::string_view user_agent) {
  std::string_view trimmed = TrimBlanks(user_agent);
  return trimmed.empty() ? std::string("Orbisk") : std::string(trimmed);
}

RobotsTester TesterFromFetch(const absl::StatusOr<FetchedRobots>& fetched,
                             std::string_view user_agent) {
  if (!fetched.ok() || fetched->status >= 400) return AllowAllTester();
  std::string_view body = fetched->body;
  auto rules = std::make_shared<const Rules>(
      Parse(body.substr(0, kMaxFetchBytes), RobotsUserAgent(user_agent)));
  return [rules](std::string_view url) { return !rules->Test(url).allowed; };
}

}  // namespace orbisk::robots
