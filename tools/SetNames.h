// The name template each set of a night takes, so that sets of another
// binning or filter never share a file sequence: the default template gets
// {filter} or {bin} when two sets it would name alike differ in them, and a
// template of the user's (--name) that would mix such sets is refused. Each
// set then numbers its own files from 1. No state; any thread.
#pragma once

#include "tools/CapturePlan.h"
#include "tools/FileNames.h"

#include <optional>
#include <string>
#include <vector>

namespace ambrel::tools {

// The fields a set's names are made of.
NameFields FieldsOf(const CapturePlan& plan);

// The template of every set: `nameTemplate` as it is when the user gave it
// (`given`) or when it keeps the sets apart, else with the fields added that
// tell them apart.
std::string SetTemplate(const std::string& nameTemplate, bool given, const std::vector<CapturePlan>& sets);

// What is wrong with `nameTemplate` for these sets: two that differ in
// filter or binning and would take the same names; nothing when none do.
std::optional<std::string> SharedNamesProblem(const std::string& nameTemplate, const std::vector<CapturePlan>& sets);

}  // namespace ambrel::tools
