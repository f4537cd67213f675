// The layer classes by their codes: one table of (type, fields,
// compression) and the class that reads and writes such a layer.
#pragma once

#include <memory>

#include "las/layers/tierling.hpp"

// A new layer of the class that stores the triple; nothing for a triple no
// class stores.
std::unique_ptr<Tierling> make_tierling(U32 type, U32 fields, U32 compression);
// A new coded layer that replaces the named field, for the fields whose
// layer takes no values of its own ("Z", "withheld_flag", ...); nothing for
// any other name.
std::unique_ptr<Tierling> make_plain_replace_layer(const char* field_name);
