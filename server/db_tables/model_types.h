#pragma once
// The framework's trading types that the tables store.

#include "base/nstring.h"
#include "model/enum_name_maps.h"
#include "model/model_enum.h"
#include "model/model_future.h"

namespace lm {



}  // namespace lm
