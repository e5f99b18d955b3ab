#include "zv_core/client/rest/request_builder.hpp"

namespace zv_core::client::rest {

base::Outcome<http::Request> RequestBuilder::build() && {
    if (auto checked = http::check_request(request_); !checked) return base::fail(base::Error(checked.error().message()));
    return std::move(request_);
}

}  // namespace zv_core::client::rest
