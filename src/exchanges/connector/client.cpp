/*
 * Backs the connector interfaces with a bounded in-memory cache, shared error texts and fallback
 * bodies for REST operations. The cache pairs a recency list with a key index under one mutex, so
 * both inserting and reading reorder entries. A REST operation that a market does not override
 * ends in a fallback here, which asks the virtual `exchange()` for the market and returns an error
 * built by `yet_to_implement`. The other text helpers return errors for callers to wrap, while
 * `select_symbol_info` narrows an already loaded map without fetching anything.
 */
#include "exchanges/connector/client.hpp"

#include <list>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace zv_exchanges::client {

using zv_core::Exchange;
using zv_core::RestApiError;

// ---- cache ----------------------------------------------------------------------------------

struct InMemoryCache::Impl {
    using Entry = std::pair<std::string, std::string>;
    explicit Impl(std::size_t max_entries) : max_entries(max_entries) {}

    const std::size_t max_entries;
    mutable std::mutex mutex;
    std::list<Entry> recent;  // most recently used first
    // Each key maps to its node in `recent`. List iterators survive splicing, so moving a node to
    // the front needs no index update, but every erased node must leave the index as well.
    std::map<std::string, std::list<Entry>::iterator, std::less<>> index;
};

InMemoryCache::InMemoryCache(std::size_t max_entries) : impl_(std::make_unique<Impl>(max_entries)) {}
// Defined here because destroying the `unique_ptr` needs the complete `Impl`, which the header
// only declares.
InMemoryCache::~InMemoryCache() = default;

base::Status<base::Error> InMemoryCache::insert(std::string key, std::string value) {
    Impl& m = *impl_;
    // Declared before the lock guard on purpose: locals are destroyed in reverse order, so the
    // mutex is released before this list frees its strings.
    std::list<Impl::Entry> evicted;  // destroyed outside the lock
    std::lock_guard lock(m.mutex);
    // Zero capacity stores nothing yet reports success. Without this return, the size check below
    // would match on an empty list and `back()` would be undefined.
    if (m.max_entries == 0) return base::Unit{};
    // An existing key is overwritten and moved to the front, so it never causes an eviction, even
    // when the cache is full.
    if (auto found = m.index.find(key); found != m.index.end()) {
        found->second->second = std::move(value);
        m.recent.splice(m.recent.begin(), m.recent, found->second);
        return base::Unit{};
    }
    // Equality is enough because the list grows by one entry per call, and only after this check.
    // With a limit of 2, inserting A and B, reading A and then inserting C evicts B and leaves C,
    // A.
    if (m.recent.size() == m.max_entries) {
        // The index entry goes first, while the key can still be read from the list's last node.
        m.index.erase(m.recent.back().first);
        evicted.splice(evicted.begin(), m.recent, std::prev(m.recent.end()));
    }
    // The key is copied into the list here and moved into the index on the next line; swapping the
    // two uses would store an empty or unspecified key in the list.
    m.recent.emplace_front(key, std::move(value));
    m.index.emplace(std::move(key), m.recent.begin());
    return base::Unit{};
}

// A miss is a successful outcome holding an empty optional, not an error. A hit returns a copy
// made under the lock, so later eviction cannot invalidate it.
base::Outcome<std::optional<std::string>> InMemoryCache::get(std::string_view key) {
    Impl& m = *impl_;
    std::lock_guard lock(m.mutex);
    auto found = m.index.find(key);
    if (found == m.index.end()) return std::optional<std::string>();
    // Reading counts as use: the entry moves to the front and becomes the last candidate for
    // eviction.
    m.recent.splice(m.recent.begin(), m.recent, found->second);
    return std::optional<std::string>(found->second->second);
}

std::size_t InMemoryCache::size() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recent.size();
}

SharedCache make_in_memory_cache(std::size_t max_entries) {
    return std::make_shared<InMemoryCache>(max_entries);
}

// ---- texts of operations a market does not offer ---------------------------------------------

RestApiError not_supported(Exchange exchange, std::string_view operation) {
    return base::Error(fmt::format("{} does not support {}", zv_core::enum_name(exchange), operation));
}

RestApiError yet_to_implement(Exchange exchange, std::string_view operation) {
    return base::Error(fmt::format("{} has yet to implement {}", zv_core::enum_name(exchange), operation));
}

RestApiError open_positions_not_supported_yet(Exchange exchange) {
    // Uses the `to_string` spelling, such as "kucoin_linear", where the two helpers above use
    // `enum_name`, such as "GmexSpot".
    return base::Error(fmt::format("{} API does not support get open positions yet!", zv_core::to_string(exchange)));
}

RestApiError open_positions_not_supported() {
    return base::Error("Rest API does not support get open positions!");
}

RestApiError okx_has_no_cancel_all_orders(std::string_view log_target) {
    constexpr std::string_view text = "OKX has no [cancel_all_orders]";
    KV_WARN(log_target, "{}", text);
    return base::Error(std::string(text));
}

RestResult<SymbolInfoMap> select_symbol_info(const SymbolInfoMap& loaded, const std::optional<zv_core::CurrencyPair>& pair,
                                             Exchange exchange) {
    // Without a pair the caller gets a copy of the whole map, which may be empty; that is not
    // treated as a failure.
    if (!pair) return loaded;
    std::string symbol = pair->to_exchange_symbol(exchange);
    auto found = loaded.find(symbol);
    if (found == loaded.end()) return base::fail(RestApiError(base::Error("Unable to find symbol info for " + symbol)));
    // Copies the one matching entry under its original key, so the result has the same shape as
    // the full map.
    return SymbolInfoMap{*found};
}

// ---- default operations: not offered ------------------------------------------------------------

Task<RestResult<zv_core::UnifiedOrderResponse>> UnifiedRestClient::place_order(zv_core::OrderRequest) const {
    // Completes without awaiting anything and ignores its argument. The operation name is a
    // literal, so it has to be kept in step with the method name by hand.
    co_return base::fail(yet_to_implement(exchange(), "place_order"));
}
Task<RestResult<zv_core::UnifiedOrderResponse>> UnifiedRestClient::replace_order(zv_core::ReplaceOrderRequest) const {
    co_return base::fail(yet_to_implement(exchange(), "replace_order"));
}
Task<RestResult<zv_core::UnifiedOrderResponse>> UnifiedRestClient::cancel_order(zv_core::CancelOrderRequest) const {
    co_return base::fail(yet_to_implement(exchange(), "cancel_order"));
}
Task<RestResult<base::Unit>> UnifiedRestClient::cancel_all_orders(CancelAllOrders) const {
    co_return base::fail(yet_to_implement(exchange(), "cancel_all_orders"));
}
Task<RestResult<std::vector<zv_core::UnifiedGetOrder>>> UnifiedRestClient::get_open_orders(
    std::optional<zv_core::CurrencyPair>, OptionalExtraParams) const {
    // An error rather than an empty list, so a caller cannot mistake a missing implementation for
    // having no open orders.
    co_return base::fail(yet_to_implement(exchange(), "get_open_orders"));
}
Task<RestResult<std::vector<zv_core::UnifiedPosition>>> UnifiedRestClient::get_open_positions(
    std::optional<zv_core::CurrencyPair>, OptionalExtraParams) const {
    co_return base::fail(yet_to_implement(exchange(), "get_open_positions"));
}
Task<RestResult<std::vector<zv_core::UnifiedBalance>>> UnifiedRestClient::get_account_balance(
    std::optional<std::vector<std::string>>, OptionalExtraParams) const {
    co_return base::fail(yet_to_implement(exchange(), "get_account_balance"));
}
Task<RestResult<SymbolInfoMap>> UnifiedRestClient::get_symbol_info(std::optional<zv_core::CurrencyPair>,
                                                                   OptionalExtraParams) const {
    co_return base::fail(yet_to_implement(exchange(), "get_symbol_info"));
}
Task<RestResult<zv_core::UnifiedOrderBook>> UnifiedRestClient::get_order_book_snapshot(zv_core::CurrencyPair,
                                                                                      OptionalExtraParams) const {
    co_return base::fail(yet_to_implement(exchange(), "get_order_book_snapshot"));
}
Task<RestResult<zv_core::UnifiedFundingRate>> UnifiedRestClient::get_funding_rate(zv_core::CurrencyPair) const {
    co_return base::fail(yet_to_implement(exchange(), "get_funding_rate"));
}
Task<RestResult<zv_core::UnifiedPriceLimit>> UnifiedRestClient::get_price_limit(zv_core::CurrencyPair,
                                                                               OptionalExtraParams) const {
    co_return base::fail(yet_to_implement(exchange(), "get_price_limit"));
}
Task<RestResult<std::vector<zv_core::UnifiedOrderResponse>>> UnifiedRestClient::place_batch_order(
    std::vector<zv_core::OrderRequest>) const {
    // The batch fails as a whole with a single error, even when it is empty, instead of giving one
    // result per request.
    co_return base::fail(yet_to_implement(exchange(), "place_batch_order"));
}
Task<RestResult<std::vector<zv_core::UnifiedOrderResponse>>> UnifiedRestClient::replace_batch_order(
    std::vector<zv_core::ReplaceOrderRequest>) const {
    co_return base::fail(yet_to_implement(exchange(), "replace_batch_order"));
}
Task<RestResult<std::vector<zv_core::UnifiedOrderResponse>>> UnifiedRestClient::cancel_batch_order(
    std::vector<zv_core::CancelOrderRequest>) const {
    co_return base::fail(yet_to_implement(exchange(), "cancel_batch_order"));
}
Task<RestResult<std::vector<zv_core::UnifiedSpotMarginInfo>>> UnifiedRestClient::get_spot_margin_info(
    std::vector<std::string>) const {
    co_return base::fail(yet_to_implement(exchange(), "get_spot_margin_info"));
}

Task<RestResult<zv_core::UnifiedOrderUpdate>> UnifiedRestClient::get_order_update(zv_core::CurrencyPair,
                                                                                 std::string) const {
    // This failure says nothing about whether the order exists; neither the symbol nor the order
    // id is looked at.
    co_return base::fail(yet_to_implement(exchange(), "get_order_update"));
}

// ---- debug texts ------------------------------------------------------------------------------

std::string websocket_client_debug(std::string_view endpoint) {
    // Only the endpoint is passed in, so credentials could appear in this text only if the
    // endpoint itself contained them.
    return base::text::DebugStruct("Client").field("endpoint", std::string(endpoint)).finish();
}

}  // namespace zv_exchanges::client
