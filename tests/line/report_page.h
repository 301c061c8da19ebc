// What a report page shows: its figures as text, and the page opened in
// headless Chromium (Debian's package), offline, with its console and the
// pixels of its screenshot.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/shell.h"

namespace zvtest {

inline std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A shell word.
inline std::string Q(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What the page shows in the element with this id.
inline std::string ShownById(const std::string& html, const std::string& id) {
  const std::string open = "id=\"" + id + "\">";
  const size_t at = html.find(open);
  if (at == std::string::npos) return "(no #" + id + ")";
  const size_t from = at + open.size();
  return html.substr(from, html.find('<', from) - from);
}

// Pixels of one colour in a PNG, counted by ImageMagick; -1 when it cannot.
inline long long Pixels(const std::filesystem::path& png, const char* colour) {
  ShellRun r =
      Shell("/usr/bin/convert " + Q(png.string()) + " -alpha off -fill black +opaque '" + colour +
            "' -fill white -opaque '" + colour + "' -format '%[fx:round(mean*w*h)]' info: 2>&1");
  return r.status == 0 ? std::atoll(r.out.c_str()) : -1;
}

struct PageRun {
  ShellRun shot;  // the screenshot run: its status and everything Chromium logged
  std::string dom;  // the page after its scripts ran
};

// Opens `page` in headless Chromium: a screenshot into `shot`, then the DOM.
// Every console message of the page (an error, a warning, a log line) shows
// in shot.out as CONSOLE.
inline PageRun OpenInChromium(const std::filesystem::path& page, const std::filesystem::path& shot,
                              const std::filesystem::path& profile) {
  const std::string chromium =
      std::string("/usr/bin/chromium --headless ") + (geteuid() == 0 ? "--no-sandbox " : "") +
      "--disable-gpu --no-first-run --no-default-browser-check --disable-background-networking "
      "--disable-component-update --disable-sync --mute-audio --user-data-dir=" +
      Q(profile.string()) + " --enable-logging=stderr --v=0 --window-size=1000,3200 ";
  PageRun r;
  r.shot = Shell(chromium + "--screenshot=" + Q(shot.string()) + " " +
                 Q("file://" + page.string()) + " 2>&1");
  r.dom = Shell(chromium + "--dump-dom " + Q("file://" + page.string()) + " 2>/dev/null").out;
  return r;
}

}  // namespace zvtest
