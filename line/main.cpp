// zv-line: the line, live. Serves one page of every station's state, yield
// and alarms from the line's PostgreSQL database, and pushes each change to
// the pages watching by server-sent events.
#include <httplib.h>

#include <sys/socket.h>

#include <csignal>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "line_feed.h"
#include "line_options.h"
#include "line_page.h"
#include "report_data.h"

namespace {

constexpr int kTickMs = 2000;  // an event at least this often, so a page knows we live

void Secure(httplib::Response& res) {
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                 "connect-src 'self'; img-src 'self' data:");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
}

}  // namespace

int main(int argc, char** argv) {
  zvline::Options o;
  std::string error;
  if (!zvline::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), o, error)) {
    std::cerr << "zv-line: " << error << "\n";
    return 2;
  }
  if (o.help) {
    std::cout << zvline::HelpText();
    return 0;
  }
  if (o.version) {
    std::cout << "zv-line " << ZV_VERSION << "\n";
    return 0;
  }

  // Only the signal thread takes SIGINT and SIGTERM.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  zvline::Feed feed(o);
  httplib::Server server;
  // The library's default also sets SO_REUSEPORT, with which a second
  // server on the same port would bind and quietly take half the pages;
  // address reuse alone lets zv-line restart at once.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    Secure(res);
    res.set_content(zvline::kPageHtml, "text/html; charset=utf-8");
  });
  server.Get("/line.js", [](const httplib::Request&, httplib::Response& res) {
    Secure(res);
    res.set_content(zvline::kPageJs, "text/javascript; charset=utf-8");
  });
  server.Get("/line.css", [](const httplib::Request&, httplib::Response& res) {
    Secure(res);
    res.set_content(zvline::kPageCss, "text/css; charset=utf-8");
  });
  server.Get("/chart.js", [](const httplib::Request&, httplib::Response& res) {
    Secure(res);
    res.set_content(reinterpret_cast<const char*>(zvreport::kChartJs), zvreport::kChartJsSize,
                    "text/javascript; charset=utf-8");
  });
  // The newest event at once, then each new one as it comes.
  server.Get("/state", [&feed](const httplib::Request&, httplib::Response& res) {
    Secure(res);
    std::string payload;
    feed.Wait(-1, 0, payload);
    res.set_content(payload, "application/json");
  });
  server.Get("/events", [&feed](const httplib::Request&, httplib::Response& res) {
    Secure(res);
    res.set_chunked_content_provider("text/event-stream", [&feed, seen = -1LL](size_t, httplib::DataSink& sink) mutable {
      std::string payload;
      const long long n = feed.Wait(seen, kTickMs, payload);
      if (feed.stopping()) return false;
      const std::string message =
          n == seen ? std::string("event: tick\ndata: {}\n\n") : "data: " + payload + "\n\n";
      seen = n;
      return sink.write(message.data(), message.size());
    });
  });

  if (!server.bind_to_port(o.host.c_str(), o.port)) {
    std::cerr << "zv-line: cannot listen on " << o.host << ":" << o.port
              << " (in use, or not an address of this computer)\n";
    return 3;
  }
  feed.Start();
  std::cerr << "zv-line: the page is http://" << (o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host)
            << ":" << o.port << "/ (line database " << zvreport::ShownSource(o.lineDb) << ")" << std::endl;
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    feed.Stop();
    server.stop();
  });
  signals.detach();
  const bool served = server.listen_after_bind();
  feed.Stop();
  return served ? 0 : 3;
}
