#pragma once
// The parameter table, the tuning command list and the help of one parameter.
// They only read the tables in memory and print on standard output.

#include "params/catalogue.h"

namespace cli {

/// The two header lines of the parameter table.
void print_param_header();

/// One row of the parameter table: the columns and the first help line, then
/// each further help line indented to column 70.
void print_param_info(const params::param_entry& entry);

/// Header, every row of the catalogue of `type`, then an empty line.
void list_params(const params::device_type& type);

/// The tuning commands with their help texts, then an empty line.
void list_tuning_cmds(const params::param_entry* table);

/// Header and row of the parameter of `type` named exactly `name` (no case folding), or
/// the usage text when there is none. The front end runs it for "--help NAME"
/// and "-h NAME".
void print_param_help(const params::device_type& type, const char* name);

}  // namespace cli
