/*
 * Builds expected text and values from catalogue rows and fixed formulas. The table functions and
 * value_text format a row's name, type, bounds and access, while the dump functions print whole
 * coefficient lists from a rule for each tap. Nothing here keeps state, so calls may come in any
 * order and the same arguments give the same result.
 */
#include "expect.h"

#include <cstdio>

namespace expect {

using params::param_entry;

namespace {

// Text that is already wide enough is returned whole, so a long name pushes the later columns to
// the right instead of being cut.
std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string fmt_g(float f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
  return buf;
}

}  // namespace

std::string value_text(const param_entry& e, params::param_value v) {
  if (e.type == params::PARAM_FLOAT) return fmt_g(params::as_float(v));
  return std::to_string(params::as_int(v));
}

// The integer bounds are added in 64 bits, because their sum may not fit in 32. The division
// rounds toward zero: bounds -5 and 2 give -1.
params::param_value initial_value(const param_entry& e) {
  if (e.type == params::PARAM_INT) {
    const int64_t sum = static_cast<int64_t>(params::as_int(e.min)) + params::as_int(e.max);
    return params::int_value(static_cast<int32_t>(sum / 2));
  }
  return params::float_value((params::as_float(e.min) + params::as_float(e.max)) / 2.0f);
}

std::string table_header() {
  return pad("paramater", 22) + " " + pad("type", 7) + " " + pad("max", 12) + " " + pad("min", 12) +
         " " + pad("r/w", 12) + " " + pad("info", 40) + "\n" + pad("---------", 22) + " " +
         pad("----", 7) + " " + pad("---", 12) + " " + pad("---", 12) + " " + pad("---", 12) + " " +
         pad("----", 40) + "\n";
}

std::string table_row(const param_entry& e) {
  const char* access = e.rw == params::RW_READ_ONLY    ? "read-only"
                       : e.rw == params::RW_WRITE_ONLY ? "write-only"
                                                       : "read-write";
  // The columns and the blanks between them take 22+1+7+1+12+1+12+1+12 = 69 characters. The one
  // blank before the first help line brings it to column 70, where the continuation lines are
  // indented too.
  std::string row = pad(e.name, 22) + " " + pad(e.type == params::PARAM_INT ? "int" : "float", 7) +
                    " " + pad(value_text(e, e.max), 12) + " " + pad(value_text(e, e.min), 12) +
                    " " + pad(access, 12);
  const std::string info = e.info;
  bool first = true;
  size_t start = 0;
  while (start <= info.size()) {
    size_t end = info.find('\n', start);
    if (end == std::string::npos) end = info.size();
    const std::string line = info.substr(start, end - start);
    // Empty lines in the help text are left out and do not use up the first-line position.
    if (!line.empty()) {
      row += (first ? std::string(" ") : std::string(70, ' ')) + line + "\n";
      first = false;
    }
    start = end + 1;
  }
  return row;
}

std::string nlmodel_dump() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += std::to_string(-(i + 1)) + " ";
  return s;
}

// The microphone shows in the leading digits: tap 5 is 10005 for microphone 0 and 40005 for
// microphone 3. With 2049 taps the ranges do not overlap.
std::string aecfilter_dump(int mic, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += std::to_string((mic + 1) * 10000 + i) + " ";
  return s;
}

// Traced for microphone 1: the direct sound is 970000 at tap 212, returned there without noise.
// The first reflection comes at k = 29 + 6 = 35, which is tap 247, and adds -436500.
int32_t echo_filter_tap(int mic, int tap) {
  // The noise floor: a 32-bit integer hash of the tap and the microphone,
  // folded to -100..100.
  uint32_t h = static_cast<uint32_t>(tap + 1) * 2654435761u;
  // The arithmetic is unsigned, so overflow wraps in a defined way and gives the same hash on
  // every platform.
  h ^= static_cast<uint32_t>(mic) * 2246822519u;
  h ^= h >> 15;
  h *= 739982445u;
  h ^= h >> 12;
  const int64_t floor = static_cast<int64_t>(h % 201) - 100;
  const int delay = 200 + 12 * mic;
  if (tap < delay) return static_cast<int32_t>(floor);
  const int64_t direct = 1000000 - 30000 * mic;
  const int k = tap - delay;
  if (k == 0) return static_cast<int32_t>(direct);
  // Tail: 30% of the direct sound, halving every 128 taps with straight lines
  // in between, times a triangle wave of 20 taps (+5 at k = 0, -5 at k = 10).
  const int64_t high = (direct * 3 / 10) >> (k / 128);
  // The envelope runs in a line from high to low over 128 taps. For microphone 0 at k = 64 that is
  // 300000 down to 150000, so 225000. The wave there is 1, which adds 45000 to the floor.
  const int64_t low = (direct * 3 / 10) >> (k / 128 + 1);
  const int64_t envelope = high - (high - low) * (k % 128) / 128;
  const int phase = k % 20;
  const int64_t wave = phase < 10 ? 5 - phase : phase - 15;
  int64_t v = floor + envelope * wave / 5;
  // Reflections: {delay after the direct sound, its growth per microphone,
  // level in thousandths}.
  const int reflections[4][3] = {{29, 6, -450}, {71, 4, 310}, {138, 9, -190}, {251, 2, 120}};
  for (const auto& r : reflections) {
    if (k == r[0] + r[1] * mic) v += direct * r[2] / 1000;
  }
  return static_cast<int32_t>(v);
}

std::string echo_aecfilter_dump(int mic) {
  std::string s;
  for (int i = 0; i < 2049; ++i) s += std::to_string(echo_filter_tap(mic, i)) + " ";
  return s;
}

int count_with_access(const params::device_type& t, int32_t rw) {
  int n = 0;
  for (int i = 0; i < t.num_params; ++i) n += t.catalogue[i].rw == rw ? 1 : 0;
  return n;
}

std::string transport_line(const char* error_text) {
  return std::string("libusb_control_transfer returned error sending control message: ") +
         error_text + "\n";
}

}  // namespace expect
