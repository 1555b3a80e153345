/*
 * Gives GoogleTest readable forms of rectangles, windows, captures, failures and results. The
 * overloads sit in the namespace of the types they print, because GoogleTest finds PrintTo by
 * argument-dependent lookup.
 */
#pragma once
// How test failures show the desktop's values.

#include "Companion/Desktop/Desktop.h"

#include <gtest/gtest.h>

#include <ostream>

namespace companion {

inline void PrintTo(const Rect& rect, std::ostream* out) {
  *out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}

inline void PrintTo(const Window& window, std::ostream* out) {
  *out << "{" << window.id << " " << window.app << " \"" << window.title << "\"";
  // An unknown rect or pid is left out, not printed as zero.
  if (window.rect) {
    *out << " " << window.rect->width << "x" << window.rect->height << "+" << window.rect->x << "+" << window.rect->y;
  }
  if (window.pid) *out << " pid " << *window.pid;
  *out << (window.focused ? " focused}" : "}");
}

inline void PrintTo(const Captured& captured, std::ostream* out) {
  *out << captured.path << " " << captured.width << "x" << captured.height;
}

inline void PrintTo(const Failure& failure, std::ostream* out) { *out << "failure: " << failure.message; }

// A list or capture result: the value, or the failure.
template <class T>
void PrintTo(const platform::Result<T>& result, std::ostream* out) {
  // PrintToString leads back to the overloads above for the value held.
  if (result) {
    *out << ::testing::PrintToString(*result);
  } else {
    PrintTo(result.error(), out);
  }
}

}  // namespace companion
