// GoogleTest printers for the issue records, so that failing comparisons of
// check results show the issues instead of their bytes. Test-only.
#ifndef ORBISK_ANALYSIS_SEO_TEST_PRINTERS_H_
#define ORBISK_ANALYSIS_SEO_TEST_PRINTERS_H_

#include <ostream>

#include "common/text.h"
#include "model/result.h"

namespace orbisk::model {

inline void PrintTo(const VerificationIssue& i, std::ostream* os) {
  *os << "{" << Quote(i.category) << ", " << Quote(i.field) << ", " << Quote(i.message) << ", "
      << Quote(i.severity) << "}";
}

inline void PrintTo(const HreflangLink& l, std::ostream* os) {
  *os << "{" << Quote(l.lang) << ", " << Quote(l.href) << "}";
}

}  // namespace orbisk::model

#endif  // ORBISK_ANALYSIS_SEO_TEST_PRINTERS_H_
