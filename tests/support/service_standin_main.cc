// orbisk-service-standin: the loopback stand-in of the product web service
// (support/service_standin.h) as a program, for `make demo` and for trying
// the Google and AI features by hand. It serves the sample site's invented
// traffic, and a canned action plan for model calls, on 127.0.0.1; prints
// "http://127.0.0.1:<port>" on its first line once it listens, and serves
// until SIGINT or SIGTERM.
//
//   orbisk-service-standin -token demo-token [-port N] [-site http://127.0.0.1:8080/]
//
// Search Console page keys are <site> + path; without -site they follow the
// site each query names.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/service_standin.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: orbisk-service-standin -token TOKEN [-port N] [-site URL]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  orbisk::testing::ServiceStandin::Options options;
  options.token.clear();
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (flag == "-token") {
      options.token = value;
    } else if (flag == "-port") {
      port = std::atoi(value.c_str());
    } else if (flag == "-site") {
      options.site_base = value;
    } else {
      return Usage();
    }
  }
  if (options.token.empty()) return Usage();
  options.traffic = orbisk::testing::SampleSiteTraffic();

  orbisk::testing::ServiceStandin service(options);
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    service.Stop();
  });
  const bool ok = service.Listen(port);
  if (!ok) {
    std::fprintf(stderr, "orbisk-service-standin: cannot listen on 127.0.0.1:%d\n", port);
    std::_Exit(1);
  }
  stopper.join();
  return 0;
}
