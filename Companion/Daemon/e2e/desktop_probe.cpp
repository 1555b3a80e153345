// Test helper for the companion's end-to-end tests, on the desktop side.
//   desktop_probe window DISPLAY X Y WIDTH HEIGHT RRGGBB TITLE CLASS
//       shows one window, prints its id once it is viewable, and keeps it
//       until standard input closes
//   desktop_probe windows DISPLAY COUNT TITLE_BYTES
//       shows COUNT small windows, each titled with TITLE_BYTES bytes, prints
//       "ready" once all are viewable, and keeps them until standard input closes
//   desktop_probe changes DISPLAY
//       makes the changes named on standard input, one a line, each done
//       (as the server sees it) before its answer line is printed:
//         create X Y WIDTH HEIGHT CLASS TITLE   -> the new window's id (CLASS "-": none)
//         title ID TITLE | move ID X Y | resize ID WIDTH HEIGHT | raise ID
//         map ID | unmap ID | focus ID (0: the pointer root) | destroy ID
//         process NAME (this process's own name)  -> "done"
//   desktop_probe png FILE [X Y WIDTH HEIGHT RRGGBB]
//       prints "WIDTH HEIGHT BITDEPTH COLOURTYPE" of the decoded PNG; with a
//       rectangle, exits 1 unless all of it has that colour

#include "Companion/Desktop/testing/PngDecoder.h"
#include "Companion/X11/testing/TestWindow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/prctl.h>

namespace {

long number(const char* text, int base = 10) { return std::strtol(text, nullptr, base); }

void waitForStandardInputToClose() {
  for (std::string line; std::getline(std::cin, line);) {
  }
}

int showWindow(char** argv) {
  companion::testing::TestClient client(argv[0]);
  if (!client.connected()) {
    std::fprintf(stderr, "desktop_probe: cannot connect to %s\n", argv[0]);
    return 1;
  }
  const xcb_window_t window = client.create({
      .x = static_cast<std::int16_t>(number(argv[1])),
      .y = static_cast<std::int16_t>(number(argv[2])),
      .width = static_cast<std::uint16_t>(number(argv[3])),
      .height = static_cast<std::uint16_t>(number(argv[4])),
      .colour = static_cast<std::uint32_t>(number(argv[5], 16)),
      .title = std::string(argv[6]),
      .instance = std::string(argv[7]),
      .className = std::string(argv[7]),
  });
  std::printf("%u\n", window);
  std::fflush(stdout);
  waitForStandardInputToClose();
  return 0;
}

int showManyWindows(char** argv) {
  companion::testing::TestClient client(argv[0]);
  if (!client.connected()) {
    std::fprintf(stderr, "desktop_probe: cannot connect to %s\n", argv[0]);
    return 1;
  }
  const long count = number(argv[1]);
  const std::string title(static_cast<std::size_t>(number(argv[2])), 't');
  for (long i = 0; i < count; ++i) {
    client.create({.x = static_cast<std::int16_t>(i * 7 % 300),
                   .y = static_cast<std::int16_t>(i * 11 % 220),
                   .width = 10,
                   .height = 10,
                   .title = title});
  }
  std::printf("ready\n");
  std::fflush(stdout);
  waitForStandardInputToClose();
  return 0;
}

// The rest of the line after the words already read, without the one space before it.
std::string restOf(std::istringstream& words) {
  std::string rest;
  std::getline(words, rest);
  return rest.empty() ? rest : rest.substr(1);
}

bool change(companion::testing::TestClient& client, const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  long id = 0;
  words >> verb;
  if (verb == "create") {
    long x = 0, y = 0, width = 0, height = 0;
    std::string className;
    words >> x >> y >> width >> height >> className;
    const std::string title = restOf(words);
    const auto named = className == "-" ? std::nullopt : std::optional<std::string>(className);
    std::printf("%u\n", client.create({.x = static_cast<std::int16_t>(x),
                                       .y = static_cast<std::int16_t>(y),
                                       .width = static_cast<std::uint16_t>(width),
                                       .height = static_cast<std::uint16_t>(height),
                                       .title = title,
                                       .instance = named,
                                       .className = named}));
    return true;
  }
  if (verb == "process") {  // what a window without a class is listed under, told by no event
    ::prctl(PR_SET_NAME, restOf(words).c_str());
    std::printf("done\n");
    return true;
  }
  words >> id;
  const auto window = static_cast<xcb_window_t>(id);
  long first = 0, second = 0;
  if (verb == "title") {
    client.setUtf8Property(window, "_NET_WM_NAME", restOf(words));
  } else if (verb == "move" && words >> first >> second) {
    client.move(window, static_cast<std::int16_t>(first), static_cast<std::int16_t>(second));
  } else if (verb == "resize" && words >> first >> second) {
    client.resize(window, static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(second));
  } else if (verb == "raise") {
    client.raise(window);
  } else if (verb == "map") {
    client.map(window);
  } else if (verb == "unmap") {
    client.unmap(window);
  } else if (verb == "focus") {
    client.setInputFocus(window == 0 ? xcb_window_t{XCB_INPUT_FOCUS_POINTER_ROOT} : window);
  } else if (verb == "destroy") {
    client.destroy(window);
  } else {
    return false;
  }
  std::printf("done\n");
  return true;
}

int makeChanges(char** argv) {
  companion::testing::TestClient client(argv[0]);
  if (!client.connected()) {
    std::fprintf(stderr, "desktop_probe: cannot connect to %s\n", argv[0]);
    return 1;
  }
  for (std::string line; std::getline(std::cin, line);) {
    if (!change(client, line)) {
      std::fprintf(stderr, "desktop_probe: not a change: %s\n", line.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}

int describePng(int argc, char** argv) {
  const auto png = companion::testing::decodePngFile(argv[0]);
  if (!png) {
    std::fprintf(stderr, "desktop_probe: %s is not a valid PNG\n", argv[0]);
    return 1;
  }
  std::printf("%u %u %d %d\n", png->width, png->height, png->bitDepth, png->colourType);
  if (argc < 6) return 0;
  const auto at = [&](int index) { return static_cast<std::uint32_t>(number(argv[index])); };
  const auto colour = static_cast<std::uint32_t>(number(argv[5], 16));
  if (png->uniform(at(1), at(2), at(3), at(4), colour)) return 0;
  std::printf("not uniform: pixel at %u,%u is %06x\n", at(1), at(2), png->pixel(at(1), at(2)));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 10 && std::strcmp(argv[1], "window") == 0) return showWindow(argv + 2);
  if (argc == 5 && std::strcmp(argv[1], "windows") == 0) return showManyWindows(argv + 2);
  if (argc == 3 && std::strcmp(argv[1], "changes") == 0) return makeChanges(argv + 2);
  if ((argc == 3 || argc == 8) && std::strcmp(argv[1], "png") == 0) return describePng(argc - 2, argv + 2);
  std::fprintf(stderr,
               "usage: desktop_probe window DISPLAY X Y WIDTH HEIGHT RRGGBB TITLE CLASS\n"
               "       desktop_probe windows DISPLAY COUNT TITLE_BYTES\n"
               "       desktop_probe changes DISPLAY\n"
               "       desktop_probe png FILE [X Y WIDTH HEIGHT RRGGBB]\n");
  return 2;
}
