#pragma once
// What both KuCoin REST clients (futures and spot) are alike: the connection of one market,
// the market's symbol records and their unified form, loaded once and never changed after, and
// the unified interface's operations that only call the market's own operations (`Derived`'s
// place, cancel, cancel_all, open_orders and balances) and convert their results. A placement
// whose answer leaves its fate unknown is looked up by its client id (`Derived`'s find_placed,
// placement_fate::settled).
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/text/debug.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/kucoin/connection.hpp"
#include "exchanges/connector/models.hpp"
#include "exchanges/shared/placement_fate.hpp"
#include "exchanges/shared/found_update.hpp"
#include "exchanges/shared/unified_adapter.hpp"

namespace zv_exchanges::kucoin {

template <class Derived, class SymbolRecord>
class MarketClient : public client::UnifiedRestClient {
public:
    using SymbolMap = std::unordered_map<std::string, SymbolRecord>;

    const Connection& connection() const { return connection_; }

    /// The registry's constructor of `market`: the registry's inputs as the client takes them
    /// (its default id), the client behind the unified interface.
    static Task<client::RestClientOutcome> build_unified(zv_core::Exchange market, client::RestClientInputs inputs) {
        ClientInputs fields{std::move(inputs.api_key), std::move(inputs.api_secret), std::move(inputs.api_passphrase),
                            inputs.environment,        std::nullopt,                std::move(inputs.cache),
                            std::move(inputs.options)};
        auto built = co_await Derived::create(market, std::move(fields));
        if (!built) co_return base::fail(std::move(built).error());
        co_return client::OwnedRestClient(std::move(*built));
    }

    Task<std::string> base_url() const override { co_return connection_.base_url(); }
    std::string client_id() const override { return connection_.client_id(); }
    zv_core::Exchange exchange() const override { return market_; }
    /// Client { rest_client: .., base_url: "..", client_id: "..", symbol_info: {..},
    /// unified_symbol_info: {..} }; shows no key material.
    std::string debug() const override {
        return base::text::DebugStruct("Client")
            .field_text("rest_client", connection_.debug())
            .field("base_url", connection_.base_url())
            .field("client_id", connection_.client_id())
            .field("symbol_info", symbol_info_)
            .field("unified_symbol_info", unified_symbol_info_)
            .finish();
    }

    Task<client::RestResult<zv_core::UnifiedOrderResponse>> place_order(zv_core::OrderRequest request) const override {
        if (auto refused = unsendable(request, market_)) co_return base::fail(std::move(*refused));
        // A placement whose answer does not settle it is looked up by its client id.
        zv_core::OrderRequest asked = request;
        const auto under_way = placement_fate::sending(self(), asked);
        const base::time::UtcDateTime sent = base::time::now();
        auto placing = self().place(std::move(request));
        auto placed = co_await std::move(placing);
        auto settling = placement_fate::settled(self(), market_, std::move(asked), std::move(placed), sent);
        co_return to_rest(co_await std::move(settling));
    }
    /// The latest update of the order KuCoin holds under `client_order_id` on `symbol`: looked up
    /// as a placement is (placement_fate::latest_update), made of its record (order_update_of).
    Task<client::RestResult<zv_core::UnifiedOrderUpdate>> get_order_update(zv_core::CurrencyPair symbol,
                                                                          std::string client_order_id) const override {
        auto looking = placement_fate::latest_update(self(), market_, std::move(symbol), std::move(client_order_id));
        co_return to_rest(co_await std::move(looking));
    }
    /// The latest update of the order find_placed found on `pair`, as its record says: the order
    /// whole, in the unit orders are placed in, active ("isActive": a stop not yet triggered
    /// ("stopTriggered") waiting, any other open) or done (filled when all of it dealt, else cancelled), its
    /// "dealSize" of its "size" in the record's unit.
    ConnectorResult<zv_core::UnifiedOrderUpdate> order_update_of(const zv_core::CurrencyPair& pair,
                                                                 const placement_fate::Held<base::json::Value>& found) const {
        const double quantity = found.order.quantity.value_or(0.0);
        if (!(quantity > 0)) return placement_fate::update_of_found(market_, pair, found, {});
        const base::json::Value& record = found.order.orig;
        const auto flag = [&](std::string_view written, std::string_view sent) -> std::optional<bool> {
            for (std::string_view key : {written, sent})
                if (const base::json::Value* member = record.is_object() ? record.find(key) : nullptr;
                    member != nullptr && member->is_bool())
                    return member->boolean();
            return std::nullopt;
        };
        const auto number = [&](std::string_view written, std::string_view sent) {
            std::optional<double> read = placement_fate::record_number(record, written);
            return read ? read : placement_fate::record_number(record, sent);
        };
        const std::optional<bool> active = flag("is_active", "isActive");
        const std::optional<double> deal = number("deal_size", "dealSize");
        const std::optional<double> size = number("size", "size");
        const std::optional<double> filled =
            deal && size ? placement_fate::share_of(quantity, *deal, *size) : std::optional<double>();
        if (!active || !filled)
            return base::fail(ConnectorError(fmt::format("{} order {}: whether it is active, or its fill, cannot be read",
                                                         zv_core::enum_name(market_), found.order.exchange_order_id.value)));
        placement_fate::Progress progress{placement_fate::open_status(*filled), *filled};
        // A stop still waiting for its trigger is read as one; once triggered ("stopTriggered") it
        // is open as the order it placed.
        if (*active && found.order.order_type && found.order.order_type->is_stop() &&
            !flag("stop_triggered", "stopTriggered").value_or(false))
            progress.status = zv_core::OrderStatus::Untriggered;
        if (!*active) progress.status = placement_fate::ended_status(*filled, quantity);
        // A futures record says when it last changed; a spot one documents no such time (its
        // "createdAt" alone), and its update stays dated at its creation.
        if (const std::optional<double> updated = number("updated_at", "updatedAt"))
            progress.updated = placement_fate::created_at_millis(std::llround(*updated));
        return placement_fate::update_of_found(market_, pair, found, progress);
    }
    Task<client::RestResult<zv_core::UnifiedOrderResponse>> replace_order(zv_core::ReplaceOrderRequest) const override {
        co_return base::fail(client::not_supported(market_, "replace_order"));
    }
    Task<client::RestResult<zv_core::UnifiedOrderResponse>> cancel_order(
        zv_core::CancelOrderRequest request) const override {
        auto order = co_await self().cancel(std::move(request));
        if (!order) co_return base::fail(order.error().to_rest_api_error());
        co_return self().cancel_response(std::move(*order));
    }
    Task<client::RestResult<base::Unit>> cancel_all_orders(client::CancelAllOrders request) const override {
        co_return to_rest(co_await self().cancel_all(std::move(request.currency_pair)));
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedGetOrder>>> get_open_orders(
        std::optional<zv_core::CurrencyPair> symbol, client::OptionalExtraParams extra_params) const override {
        auto orders = co_await self().open_orders(std::move(symbol), std::move(extra_params));
        if (!orders) co_return base::fail(orders.error().to_rest_api_error());
        co_return zv_core::to_get_orders(std::move(*orders));
    }
    Task<client::RestResult<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, client::OptionalExtraParams) const override {
        co_return to_rest(co_await self().balances(std::move(coins)));
    }

protected:
    /// A cancelled order as the interface answers it: the market's cancel record as `orig`.
    /// A market that hands on another record than the one it read hides this.
    template <class R>
    static zv_core::UnifiedOrderResponse cancel_response(zv_core::UnifiedOrder<R> order) {
        return zv_core::to_order_response(std::move(order));
    }

    /// Builds the client of `market`: the market's records from GET `symbols_path`, keyed by
    /// their symbol, and their unified form (see Connection::unified_symbols).
    template <class Convert>
    static Task<BuildResult<std::unique_ptr<Derived>>> build(zv_core::Exchange market, ClientInputs inputs,
                                                               std::string_view symbols_path, Convert into_unified) {
        auto connection = Connection::create(market, inputs);
        if (!connection) co_return base::fail(std::move(connection).error());
        const ParseText form = market == zv_core::Exchange::KucoinSpot ? ParseText::Debug : ParseText::Display;
        auto records = co_await connection->template fetch_symbol_list<SymbolRecord>(symbols_path, form);
        if (!records) co_return base::fail(std::move(records).error());
        SymbolMap symbol_info;
        for (const auto& record : *records) symbol_info.insert_or_assign(record.symbol, record);
        auto unified = connection->template unified_symbols<SymbolRecord>(
            inputs.cache, inputs.environment, *records,
            [market, &into_unified](const SymbolRecord& record) { return into_unified(record, market); });
        if (!unified) co_return base::fail(std::move(unified).error());
        co_return std::unique_ptr<Derived>(
            new Derived(std::move(*connection), std::move(symbol_info), std::move(*unified)));
    }

    MarketClient(Connection connection, SymbolMap symbol_info, client::SymbolInfoMap unified_symbol_info)
        : connection_(std::move(connection)),
          market_(connection_.market()),
          symbol_info_(std::move(symbol_info)),
          unified_symbol_info_(std::move(unified_symbol_info)) {}

    Connection connection_;
    zv_core::Exchange market_;
    SymbolMap symbol_info_;
    client::SymbolInfoMap unified_symbol_info_;

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

}  // namespace zv_exchanges::kucoin
