// The JSON reader: a single-pass recursive descent over the text. Containers collect their
// children on shared scratch stacks and take them over in one allocation when they close.
// A value the shape leaves out is read by the same steps with nowhere to go (`out` null), so it
// is checked exactly as a kept one is.
#include "base/json/io.hpp"
#include "base/json/lexer.hpp"

namespace base::json {

class Parser {
public:
    Parser(std::string_view text, std::vector<Value>& values, std::vector<Member>& members)
        : lex_(text), values_(values), members_(members) {}

    Result<Value, Error> run(const Shape* shape) {
        Value root;
        if (!parse_value(&root, 0, shape)) return base::fail(std::move(lex_.error_));
        skip_whitespace();
        if (p_ != end_) {
            peek_error("trailing characters");
            return base::fail(std::move(lex_.error_));
        }
        return root;
    }

private:
    detail::Lexer lex_;
    const char*& p_ = lex_.p_;
    const char* const end_ = lex_.end_;
    std::string scratch_;
    // Children of the open arrays and objects; an error abandons the whole parse, so they are
    // only trimmed on success.
    std::vector<Value>& values_;
    std::vector<Member>& members_;

    std::uint32_t offset(const char* at) const {
        const auto n = static_cast<std::size_t>(at - lex_.begin_);
        return n >= Value::no_offset ? Value::no_offset - 1 : static_cast<std::uint32_t>(n);
    }
    bool peek_error(const char* message) { return lex_.peek_error(message); }
    void skip_whitespace() { lex_.skip_whitespace(); }

    /// Reads the value that comes next into `*out`, kept as `shape` says; with `out` null, only
    /// checks it.
    bool parse_value(Value* out, std::size_t depth, const Shape* shape) {
        skip_whitespace();
        if (p_ == end_) return peek_error("EOF while parsing a value");
        const char* start = p_;
        bool ok = false;
        switch (*p_) {
            case 'n':
                ok = literal("null");
                break;
            case 't':
                ok = literal("true");
                if (ok && out) *out = Value(true);
                break;
            case 'f':
                ok = literal("false");
                if (ok && out) *out = Value(false);
                break;
            case '"': {
                ++p_;
                std::string_view text;
                ok = lex_.string(text, scratch_);
                if (ok && out) *out = Value(text);
                break;
            }
            case '[':
                if (depth + 1 >= max_depth) return peek_error("recursion limit exceeded");
                ok = parse_array(out, depth + 1, shape && !shape->is_record() ? shape->element() : nullptr);
                break;
            case '{':
                if (depth + 1 >= max_depth) return peek_error("recursion limit exceeded");
                ok = parse_object(out, depth + 1, shape && shape->is_record() ? shape : nullptr);
                break;
            default:
                if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
                    ok = parse_number(out);
                    break;
                }
                return peek_error("expected value");
        }
        if (ok && out) out->set_offsets(offset(start), offset(p_));
        return ok;
    }

    bool literal(std::string_view word) { return lex_.literal(word); }

    bool parse_number(Value* out) {
        std::string_view text;
        bool integral = true;
        if (!lex_.number(text, integral)) return false;
        if (!out) return true;
        *out = Value(text);
        out->kind_ = Kind::Number;
        out->integral_ = integral;
        return true;
    }

    /// An array; its elements kept with the shape `element`.
    bool parse_array(Value* out, std::size_t depth, const Shape* element) {
        ++p_;  // '['
        const std::size_t mark = values_.size();
        skip_whitespace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            if (out) *out = Value(Value::Array{});
            return true;
        }
        for (bool first = true;; first = false) {
            skip_whitespace();
            if (p_ == end_) return peek_error("EOF while parsing a list");
            if (*p_ == ']') {
                ++p_;
                break;
            }
            if (!first) {
                if (*p_ != ',') return peek_error("expected `,` or `]`");
                ++p_;
                skip_whitespace();
                if (p_ == end_) return peek_error("EOF while parsing a value");
                if (*p_ == ']') return peek_error("trailing comma");
            }
            if (!out) {
                if (!parse_value(nullptr, depth, nullptr)) return false;
                continue;
            }
            Value item;
            if (!parse_value(&item, depth, element)) return false;
            values_.push_back(std::move(item));
        }
        if (!out) return true;
        Value::Array items(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(mark)),
                           std::make_move_iterator(values_.end()));
        values_.resize(mark);
        *out = Value(std::move(items));
        return true;
    }

    /// An object; with a record's `shape`, only the members it names are kept.
    bool parse_object(Value* out, std::size_t depth, const Shape* shape) {
        ++p_;  // '{'
        const std::size_t mark = members_.size();
        std::size_t hint = 0;
        for (bool first = true;; first = false) {
            skip_whitespace();
            if (p_ == end_) return peek_error("EOF while parsing an object");
            if (*p_ == '}') {
                ++p_;
                break;
            }
            if (!first) {
                if (*p_ != ',') return peek_error("expected `,` or `}`");
                ++p_;
                skip_whitespace();
                if (p_ == end_) return peek_error("EOF while parsing a value");
                if (*p_ == '}') return peek_error("trailing comma");
            }
            if (*p_ != '"') return peek_error("key must be a string");
            ++p_;
            std::string_view key;
            if (!lex_.string(key, scratch_)) return false;
            const std::uint32_t key_end = offset(p_);
            // Whether the member is kept, and with which shape.
            bool kept = out != nullptr;
            const Shape* member_shape = nullptr;
            if (kept && shape) {
                const std::size_t index = shape->find(key, hint);
                kept = index != Shape::npos;
                if (kept) {
                    hint = index + 1;
                    member_shape = shape->members[index].shape();
                }
            }
            Member member;
            if (kept) member.key.assign(key);  // before the value, which may reuse the scratch
            skip_whitespace();
            if (p_ == end_) return peek_error("EOF while parsing an object");
            if (*p_ != ':') return peek_error("expected `:`");
            ++p_;
            if (!kept) {
                if (!parse_value(nullptr, depth, nullptr)) return false;
                continue;
            }
            if (!parse_value(&member.value, depth, member_shape)) return false;
            member.value.key_end_ = key_end;
            members_.push_back(std::move(member));
        }
        if (!out) return true;
        Value::Object members(std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(mark)),
                              std::make_move_iterator(members_.end()));
        members_.resize(mark);
        *out = Value(std::move(members));
        return true;
    }
};

Result<Value, Error> parse(std::string_view text) { return parse(text, nullptr); }

Result<Value, Error> parse(std::string_view text, const Shape* shape) {
    // The scratch stacks stay with the thread so that their pages are reused by the next parse;
    // very large ones are given back.
    thread_local std::vector<Value> values;
    thread_local std::vector<Member> members;
    Result<Value, Error> result = Parser(text, values, members).run(shape);
    values.clear();
    members.clear();
    constexpr std::size_t keep_bytes = 8u << 20;
    if (values.capacity() * sizeof(Value) > keep_bytes) std::vector<Value>().swap(values);
    if (members.capacity() * sizeof(Member) > keep_bytes) std::vector<Member>().swap(members);
    return result;
}

}  // namespace base::json
