// The facts beside the catalogue against the help texts they were read from,
// and the shortest value text the console and people read.

#include "params/facts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "params/value_text.h"

using namespace params;

namespace {

// Every entry of both catalogues, with its facts.
struct described {
  // Pointers into the parameter tables, not copies. facts is null for a name that has no row
  // there, so a test has to check it before use.
  const device_type* type;
  const param_entry* entry;
  const param_facts* facts;
};

std::vector<described> every_entry() {
  std::vector<described> out;
  // The reference matters: &t is stored, and with a copy it would point at a loop variable that is
  // gone after each pass.
  for (const device_type& t : DEVICE_TYPES) {
    for (int i = 0; i < t.num_params; ++i) {
      // A name in both catalogues yields two entries, so each catalogue's own range and help text
      // are held against the facts found by that name.
      out.push_back({&t, &t.catalogue[i], facts_of(t.catalogue[i].name)});
    }
  }
  return out;
}

// Strips spaces only. A text that is empty or all spaces has no first non-space and gives ""
// before b is used.
std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  const size_t b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The "N = label" choices a help text lists, one a line or several on one
// line ("0 = OFF 1 = ON").
std::vector<std::pair<int, std::string>> choices_in(const std::string& help) {
  std::vector<std::pair<int, std::string>> out;
  // The number must open the text or follow a newline or space, so digits inside a word don't
  // start a choice. That leading character is part of the match, which keeps it out of the label
  // before it.
  const std::regex choice("(^|\\n| )([0-9]+) = ");
  // All matches are gathered first because a label ends where the next choice starts.
  std::vector<std::smatch> found;
  for (auto it = std::sregex_iterator(help.begin(), help.end(), choice);
       it != std::sregex_iterator(); ++it) {
    found.push_back(*it);
  }
  for (size_t i = 0; i < found.size(); ++i) {
    // For "0 = OFF 1 = ON" the matches start at 0 and 7 and are 4 and 5 long. The first label is
    // then characters 4 to 6, "OFF", and the second runs from 12 to the end, "ON".
    const size_t from = found[i].position(0) + found[i].length(0);
    size_t to = i + 1 < found.size() ? found[i + 1].position(0) : help.size();
    // Text on a following line is not part of the label. With no newline left, find returns npos,
    // the largest size_t, and the end stays as it was.
    to = std::min(to, help.find('\n', from));
    out.emplace_back(std::stoi(found[i][2]), trim(help.substr(from, to - from)));
  }
  return out;
}

// A number as the help writes it: "0.15", "-inf", "1x10-8".
double help_number(const std::string& text) {
  if (text == "-inf") return -INFINITY;
  // The match holds iterators into text, not into the regex, so it remains usable after the
  // lambda's temporary regex is gone.
  const std::smatch m = [&] {
    std::smatch r;
    std::regex_match(text, r, std::regex("([0-9.]+)x10(-?[0-9]+)"));
    return r;
  }();
  // "1x10-8" splits into 1 and -8 and gives 1e-8; stod alone would stop at the x and return 1. A
  // plain figure leaves the match empty and goes to stod below.
  if (!m.empty()) return std::stod(m[1]) * std::pow(10.0, std::stod(m[2]));
  return std::stod(text);
}

}  // namespace

TEST(ParamFacts, EveryNameOnceAndNoOther) {
  std::set<std::string> names;
  for (const described& d : every_entry()) {
    // The set joins the names of both catalogues, so the loop over the facts can check the
    // opposite direction: no row may name a parameter that neither has.
    names.insert(d.entry->name);
    EXPECT_NE(d.facts, nullptr) << d.entry->name << " has no facts";
  }
  std::set<std::string> rows;
  for (int i = 0; i < PARAM_FACTS_COUNT; ++i) {
    const param_facts& f = PARAM_FACTS[i];
    EXPECT_TRUE(rows.insert(f.name).second) << f.name << " has two rows";
    EXPECT_TRUE(names.count(f.name)) << f.name << " is in no catalogue";
    EXPECT_NE(f.label[0], '\0') << f.name;
  }
  // The lookup is case-sensitive; a typed name must be in upper case before it gets here.
  EXPECT_EQ(facts_of("agcgain"), nullptr);
}

TEST(ParamFacts, ChoicesAreTheHelpsAndCoverTheRange) {
  for (const described& d : every_entry()) {
    // The missing row is reported by EveryNameOnceAndNoOther; here it is skipped so that nothing
    // dereferences null.
    if (d.facts == nullptr) continue;
    SCOPED_TRACE(std::string(d.type->name) + " " + d.entry->name);
    // A float's help has "60 = sin-1(0.5)" and the like, never choices.
    const auto in_help = d.entry->type == PARAM_INT ? choices_in(d.entry->info)
                                                    : std::vector<std::pair<int, std::string>>{};
    std::vector<std::pair<int, std::string>> listed;
    for (int i = 0; i < d.facts->choices.count; ++i) {
      listed.emplace_back(d.facts->choices.items[i].value, d.facts->choices.items[i].label);
    }
    // Values, labels and order must all agree. A help text with choices but no listed ones fails
    // as well, since the comparison comes before the skip of empty lists.
    EXPECT_EQ(listed, in_help);
    if (listed.empty()) continue;
    // An enumerated integer: one choice for each value of its range, in order.
    ASSERT_EQ(d.entry->type, PARAM_INT);
    EXPECT_EQ(listed.front().first, as_int(d.entry->min));
    EXPECT_EQ(listed.back().first, as_int(d.entry->max));
    // A range of 0 to 3 needs 3 - 0 + 1 = 4 choices. Together with the two ends this catches a
    // value left out in the middle.
    EXPECT_EQ(static_cast<int>(listed.size()), as_int(d.entry->max) - as_int(d.entry->min) + 1);
    EXPECT_STREQ(choice_label(*d.facts, listed.back().first), listed.back().second.c_str());
  }
  EXPECT_EQ(choice_label(*facts_of("HPFONOFF"), 4), nullptr);
}

TEST(ParamFacts, DefaultsAndDecibelsAreTheHelps) {
  // "default 30dB = 20log10(31.6)", "(Default: -80dBov = 10log10(1x10-8))",
  // "(default: 1.1)", "(default: 60 = sin-1(0.5) 360/ pi)".
  const std::regex stated("[Dd]efault:? *(-?[0-9.]+|-inf) *(dBov|dB)?");
  // Group 1 is the factor, group 2 the argument of the logarithm and group 3 that of the arcsine.
  // Only one alternative can match, so at most one of groups 2 and 3 is set.
  const std::regex mapped("(10|20)log10\\(([^)]*)\\)|sin-1\\(([^)]*)\\)");
  for (const described& d : every_entry()) {
    if (d.facts == nullptr) continue;
    SCOPED_TRACE(std::string(d.type->name) + " " + d.entry->name);
    // s and m keep iterators into this string, so it must be a named local that outlives them.
    const std::string help = d.entry->info;
    const param_facts& f = *d.facts;
    std::smatch s, m;
    const bool has_stated = std::regex_search(help, s, stated);
    const bool has_mapped = std::regex_search(help, m, mapped);
    const bool in_db = help.find("dB") != std::string::npos;
    EXPECT_EQ(f.has_default, has_stated);
    EXPECT_EQ(f.db != DB_NONE, in_db);
    if (in_db) {
      // "dBov" contains "dB", so the longer unit has to be looked for first.
      EXPECT_STREQ(f.db_unit, help.find("dBov") != std::string::npos ? "dBov" : "dB");
      // Only a help text that spells out 10log10 makes a power quantity. One that mentions dB with
      // 20log10, or with no formula, counts as an amplitude.
      EXPECT_EQ(f.db, has_mapped && m[1] == "10" ? DB_POWER : DB_AMPLITUDE);
    }
    if (!has_stated) continue;
    ASSERT_EQ(d.entry->type, PARAM_FLOAT);
    const float value = f.default_value;
    EXPECT_GE(value, as_float(d.entry->min));
    EXPECT_LE(value, as_float(d.entry->max));
    const double figure = help_number(s[1]);
    if (has_mapped) {
      // The value in the parentheses is the default; the figure before it
      // is that value in dB (or degrees), rounded.
      EXPECT_EQ(value, static_cast<float>(help_number(m[m[2].matched ? 2 : 3])));
      if (f.db != DB_NONE) {
        EXPECT_STREQ(f.db_unit, std::string(s[2]).c_str());
        const double db = to_db(f, value);
        if (std::isinf(figure)) {
          // The difference of two infinities is NaN, so a tolerance can't judge them; they are
          // compared for equality.
          EXPECT_EQ(db, figure);
        } else {
          EXPECT_NEAR(db, figure, 0.5);
        }
      }
    } else {
      EXPECT_EQ(value, static_cast<float>(figure));
    }
  }
}

// The gain is an amplitude, 20 dB per factor of ten: 30 dB is 10^(30/20), about 31.62, and 1000 is
// 60 dB. The level is a power, 10 dB per factor of ten: -80 dB is 10^(-80/10) = 1e-8. Zero pairs
// with minus infinity in both directions.
TEST(ParamFacts, DecibelsBothWays) {
  const param_facts& gain = *facts_of("AGCMAXGAIN");
  const param_facts& level = *facts_of("AGCDESIREDLEVEL");
  // The conversions work in double; the cast rounds to the precision a parameter is stored in.
  EXPECT_EQ(static_cast<float>(from_db(gain, 30.0)), 31.6227766f);
  EXPECT_EQ(static_cast<float>(from_db(level, -80.0)), 1e-8f);
  EXPECT_DOUBLE_EQ(to_db(gain, 1000.0), 60.0);
  EXPECT_DOUBLE_EQ(to_db(level, 0.01), -20.0);
  EXPECT_EQ(to_db(gain, 0.0), -INFINITY);
  EXPECT_EQ(from_db(gain, -INFINITY), 0.0);
}

TEST(ShortestText, ReadsBackToTheSameBits) {
  constexpr param_entry f =
      make_param(1, "F", PARAM_FLOAT, 1, float_value(1.f), float_value(0.f), RW_READ_WRITE, "");
  constexpr param_entry i =
      make_param(1, "I", PARAM_INT, 1, int_value(1), int_value(0), RW_READ_WRITE, "");
  const struct {
    const param_entry& entry;
    param_value value;
    const char* text;
  } rows[] = {
      {f, float_value(1e-9f), "1e-09"},
      {f, float_value(0.1f), "0.1"},
      {f, float_value(0.99f), "0.99"},
      {f, float_value(31.6227766f), "31.622776"},
      {f, float_value(1000.f), "1000"},
      {f, float_value(-0.f), "-0"},
      {f, float_value(3.40282347e38f), "3.4028235e+38"},
      {f, float_value(1.17549435e-38f), "1.1754944e-38"},
      {i, int_value(-2147483647 - 1), "-2147483648"},
      {i, int_value(75), "75"},
  };
  for (const auto& r : rows) {
    EXPECT_STREQ(shortest_text(r.entry, r.value).text, r.text);
  }
  // Any finite float: the text reads back to its bits, in no more digits
  // than the exact style takes.
  std::mt19937 random(25);
  // The fixed seed repeats the same patterns on each run. Random bits, rather than random values,
  // spread the samples over all exponents and both signs.
  for (int n = 0; n < 20000; ++n) {
    const param_value v{static_cast<uint32_t>(random())};
    // Infinities and NaNs, about one pattern in 256, are left out.
    if (!std::isfinite(as_float(v))) continue;
    const std::string text = shortest_text(f, v).text;
    // Comparing bits also catches a lost minus sign on zero, which a comparison of floats would
    // let through.
    EXPECT_EQ(float_value(std::strtof(text.c_str(), nullptr)).bits, v.bits) << text;
    EXPECT_LE(text.size(), std::string(format_value(f, v, VALUE_EXACT).text).size()) << text;
  }
}
