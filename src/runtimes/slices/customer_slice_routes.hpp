#pragma once

#include <string_view>

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The customer slice routes. They answer in shapes of their own (only GetAllSliceMetrics uses
// the envelope). The ones that take a user name refuse accounts the agent does not manage, with
// `webRoot` as the root of the managed customers' homes.

// POST /api/v1/customers/:user/slice: applies the limits of the body.
void ApplyCustomerSlice(http::Context& ctx, std::string_view webRoot);
// DELETE /api/v1/customers/:user/slice: stops and removes the slice, drops its cache entry.
void DeleteCustomerSlice(http::Context& ctx, std::string_view webRoot);
// GET /api/v1/customers/:user/slice-metrics: the bare live metrics of one slice.
void GetCustomerSliceMetrics(http::Context& ctx, std::string_view webRoot);
// GET /api/v1/slices/metrics: the live metrics of every customer slice.
void GetAllSliceMetrics(http::Context& ctx);

}  // namespace tamrel::runtimes
