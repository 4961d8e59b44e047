#pragma once
// The console page's files, compiled into the program at build time from
// src/ctl/console/ (console_assets.cpp is generated).

#include <cstddef>

namespace ctl {

struct console_asset {
  const char* path;          ///< as requested, e.g. "/console.js"
  const char* content_type;  ///< with its charset
  const unsigned char* data;
  size_t size;
};

extern const console_asset CONSOLE_ASSETS[];
extern const int CONSOLE_ASSET_COUNT;

}  // namespace ctl
