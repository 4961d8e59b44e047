#pragma once
// What a person needs to read a parameter beside its catalogue row: a label,
// the unit, how the value maps to decibels, the default and the labels of an
// enumerated integer's choices. Taken from the help texts, one row per name
// (both device types share a row where they share the name); the catalogue
// rows themselves stay as the device lists them.

#include <cstdint>
#include <string_view>

#include "params/catalogue.h"

namespace params {

/// How a value maps to decibels.
enum db_scale : uint8_t {
  DB_NONE,       ///< no dB reading
  DB_AMPLITUDE,  ///< a gain factor: dB = 20·log10(value)
  DB_POWER,      ///< a power level: dB = 10·log10(value)
};

/// One labelled value of an enumerated integer.
struct param_choice {
  int32_t value;
  const char* label;  ///< as the help text names it
};

inline constexpr int MAX_CHOICES = 4;

/// The choices of an enumerated integer, in increasing value; count 0 when
/// the integer is a plain number.
struct choice_list {
  int count;
  param_choice items[MAX_CHOICES];
};

/// The facts of the parameter called `name`.
struct param_facts {
  const char* name;     ///< the catalogue name (exact case)
  const char* label;    ///< a short human label: "Maximum AGC gain"
  const char* unit;     ///< of the value as the device holds it: "s", "%", "°"; "" when none
  db_scale db;          ///< DB_NONE, or how the value maps to dB
  const char* db_unit;  ///< "dB" or "dBov" when db is not DB_NONE; "" otherwise
  bool has_default;     ///< the help states a default (float parameters only)
  float default_value;  ///< the value the help states, as the device holds it
  choice_list choices;
};

/// Every name of both catalogues, once each.
extern const param_facts PARAM_FACTS[];
extern const int PARAM_FACTS_COUNT;

/// The facts of `name` (exact case); nullptr for a name no catalogue has.
const param_facts* facts_of(std::string_view name);

/// The label of `value` among the choices of `f`; nullptr when it has none.
const char* choice_label(const param_facts& f, int32_t value);

/// `value` in dB by the scale of `f` (-inf for 0, NaN below 0). `f.db` must
/// not be DB_NONE.
double to_db(const param_facts& f, double value);

/// The value whose dB reading by the scale of `f` is `db`.
double from_db(const param_facts& f, double db);

}  // namespace params
