// The JSON reader: a single-pass recursive descent over the text. Containers collect their
// children on shared scratch stacks and take them over in one allocation when they close.
#include "base/json/io.hpp"
#include "base/json/lexer.hpp"

namespace base::json {

class Parser {
public:
    Parser(std::string_view text, std::vector<Value>& values, std::vector<Member>& members)
        : lex_(text), values_(values), members_(members) {}

    Result<Value, Error> run() {
        Value root;
        if (!parse_value(root, 0)) return base::fail(std::move(lex_.error_));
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

    bool parse_value(Value& out, std::size_t depth) {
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
                if (ok) out = Value(true);
                break;
            case 'f':
                ok = literal("false");
                if (ok) out = Value(false);
                break;
            case '"': {
                ++p_;
                std::string text;
                ok = parse_string(text);
                if (ok) out = Value(std::move(text));
                break;
            }
            case '[':
                if (depth + 1 >= max_depth) return peek_error("recursion limit exceeded");
                ok = parse_array(out, depth + 1);
                break;
            case '{':
                if (depth + 1 >= max_depth) return peek_error("recursion limit exceeded");
                ok = parse_object(out, depth + 1);
                break;
            default:
                if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
                    ok = parse_number(out);
                    break;
                }
                return peek_error("expected value");
        }
        if (ok) out.set_offsets(offset(start), offset(p_));
        return ok;
    }

    bool literal(std::string_view word) { return lex_.literal(word); }

    bool parse_number(Value& out) {
        std::string_view text;
        bool integral = true;
        if (!lex_.number(text, integral)) return false;
        out = Value(text);
        out.kind_ = Kind::Number;
        out.integral_ = integral;
        return true;
    }

    bool parse_string(std::string& out) {
        std::string_view text;
        if (!lex_.string(text, scratch_)) return false;
        out.assign(text);
        return true;
    }

    bool parse_array(Value& out, std::size_t depth) {
        ++p_;  // '['
        const std::size_t mark = values_.size();
        skip_whitespace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            out = Value(Value::Array{});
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
            Value element;
            if (!parse_value(element, depth)) return false;
            values_.push_back(std::move(element));
        }
        Value::Array items(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(mark)),
                           std::make_move_iterator(values_.end()));
        values_.resize(mark);
        out = Value(std::move(items));
        return true;
    }

    bool parse_object(Value& out, std::size_t depth) {
        ++p_;  // '{'
        const std::size_t mark = members_.size();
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
            Member member;
            if (!parse_string(member.key)) return false;
            const std::uint32_t key_end = offset(p_);
            skip_whitespace();
            if (p_ == end_) return peek_error("EOF while parsing an object");
            if (*p_ != ':') return peek_error("expected `:`");
            ++p_;
            if (!parse_value(member.value, depth)) return false;
            member.value.key_end_ = key_end;
            members_.push_back(std::move(member));
        }
        Value::Object members(std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(mark)),
                              std::make_move_iterator(members_.end()));
        members_.resize(mark);
        out = Value(std::move(members));
        return true;
    }
};

Result<Value, Error> parse(std::string_view text) {
    // The scratch stacks stay with the thread so that their pages are reused by the next parse;
    // very large ones are given back.
    thread_local std::vector<Value> values;
    thread_local std::vector<Member> members;
    Result<Value, Error> result = Parser(text, values, members).run();
    values.clear();
    members.clear();
    constexpr std::size_t keep_bytes = 8u << 20;
    if (values.capacity() * sizeof(Value) > keep_bytes) std::vector<Value>().swap(values);
    if (members.capacity() * sizeof(Member) > keep_bytes) std::vector<Member>().swap(members);
    return result;
}

}  // namespace base::json
