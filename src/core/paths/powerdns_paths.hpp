#pragma once

#include "core/powerdns/powerdns_paths.hpp"  // until every user includes it itself
