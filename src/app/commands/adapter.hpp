#pragma once
// The command frame as one template: take the subject, read the declared argument record, run
// the shared checks, call, answer with the declared result. A row of the command table is
// `adapt<call>`, where `call` is
//
//   Out call(studio::AudioEngine &, Args)   or   Out call(Args)   (file work without the engine)
//   Out call(studio::AudioEngine &)                               (no arguments)
//
// The shell's plugin rows use the same frame on a subject of their own: `adapt_on<call, S>`
// with `Out call(S &, Args)`, `Out call(S &)` or `Out call(Args)`.
//
// Args is a record declared with json_record(): its fields are read in declaration order by
// the command-argument rules (a required field must be present, an optional one may be missing
// or null, a defaulted one keeps its initialiser when missing or null); the first failure is
// the answer. A record whose callers were always told one reason for any fault of a field
// declares it as `static constexpr std::string_view kArgFault`. `Result<void> check() const`
// (or `check(command)`, for a text that names the command) on Args runs after every field was
// read (the path rule). Out is void (null), Result<void>, a value the record codec writes,
// Result of such a value, or JsonBody (a text already written).
#include "app/commands/arg_records.hpp"
#include "app/commands/args.hpp"
#include "app/dispatch.hpp"
#include "records/json/record.hpp"
#include "records/json/writer.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zorvi::app::commands {

// A result written by a writer of its own (a shape the record codec does not cover).
struct JsonBody {
    Result<std::string> text;
};

namespace detail {

namespace json = records::json;

template <class T> struct is_result : std::false_type {};
template <class T> struct is_result<Result<T>> : std::true_type {};

// One field of an argument record, by the argument rules of its presence.
template <class A, std::size_t I>
Result<void> read_arg(std::string_view command, const CommandBody &body, A &out) {
    using Codec = json::JsonCodec<A>;
    constexpr const auto &f = Codec::template f<I>();
    using M = typename Codec::template M<I>;
    auto &member = out.*(f.member);
    auto wrap = [&](const Error &e) {
        if constexpr (requires { A::kArgFault; })
            return fail(invalid_args_text(command, f.key, A::kArgFault));
        else
            return fail(invalid_args_text(command, f.key, e.message));
    };
    if constexpr (f.presence == json::Presence::Required) {
        auto v = get_command_arg_value(command, f.key, body);
        if (!v)
            return wrap(v.error());
        if (auto r = json::JsonCodec<M>::from_value(**v, member, f.hint); !r)
            return wrap(r.error());
    } else {
        auto v = get_command_arg_optional_value(command, f.key, body);
        if (!v)
            return wrap(v.error());
        if (*v == nullptr) {
            if constexpr (json::detail::is_optional<M>::value)
                member.reset();
            return {};
        }
        if (auto r = json::JsonCodec<M>::from_value(**v, member, f.hint); !r)
            return wrap(r.error());
    }
    return {};
}

template <class T> Result<std::string> write_result(const T &v) {
    return json::to_json_string(v);
}

template <class Out> void answer(Invocation &inv, Out &&out) {
    using O = std::remove_cvref_t<Out>;
    if constexpr (std::same_as<O, JsonBody>) {
        respond_body(inv, std::move(out.text));
    } else if constexpr (is_result<O>::value) {
        if (!out)
            return respond_error(inv, out.error().text());
        if constexpr (std::is_void_v<typename O::value_type>)
            respond_null(inv);
        else
            answer(inv, std::move(*out));
    } else {
        respond_body(inv, write_result(out));
    }
}

// A call's shape: whether it takes the subject S first, and its argument record (void: none).
template <class S, class F> struct CallShape;
template <class S, class Out> struct CallShape<S, Out (*)(S &)> {
    static constexpr bool subject = true;
    using Args = void;
};
template <class S, class Out, class A> struct CallShape<S, Out (*)(S &, A)> {
    static constexpr bool subject = true;
    using Args = std::remove_cvref_t<A>;
};
template <class S, class Out, class A> struct CallShape<S, Out (*)(A)> {
    static constexpr bool subject = false;
    using Args = std::remove_cvref_t<A>;
};

} // namespace detail

// Every field of an argument record, in declaration order; then its check.
template <class A> Result<A> read_args(std::string_view command, const CommandBody &body) {
    using Codec = records::json::JsonCodec<A>;
    A out{};
    Result<void> res;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((res = detail::read_arg<A, I>(command, body, out)) && ...);
    }
    (typename Codec::Seq{});
    if (!res)
        return std::unexpected(res.error());
    if constexpr (requires { out.check(); }) {
        if (auto ok = out.check(); !ok)
            return std::unexpected(ok.error());
    } else if constexpr (requires { out.check(command); }) {
        if (auto ok = out.check(command); !ok)
            return std::unexpected(ok.error());
    }
    return out;
}

// The frame after its first step: `subject` is null only for a call that does not take it.
template <auto Call, class S> void adapt_call(S *subject, Invocation &inv) {
    using Shape = detail::CallShape<S, decltype(Call)>;
    auto run = [&](auto &&...args) {
        if constexpr (std::is_void_v<decltype(Call(std::forward<decltype(args)>(args)...))>) {
            Call(std::forward<decltype(args)>(args)...);
            respond_null(inv);
        } else {
            detail::answer(inv, Call(std::forward<decltype(args)>(args)...));
        }
    };
    if constexpr (std::is_void_v<typename Shape::Args>) {
        run(*subject);
    } else {
        auto args = read_args<typename Shape::Args>(inv.name, inv.args);
        if (!args)
            return respond_error(inv, args.error().text());
        if constexpr (Shape::subject)
            run(*subject, std::move(*args));
        else
            run(std::move(*args));
    }
}

template <auto Call> void adapt(CommandContext &ctx, Invocation &inv) {
    studio::AudioEngine *engine = nullptr;
    if constexpr (detail::CallShape<studio::AudioEngine, decltype(Call)>::subject) {
        engine = engine_of(ctx, inv);
        if (!engine)
            return;
    }
    adapt_call<Call>(engine, inv);
}

template <auto Call, class S> void adapt_on(S &subject, Invocation &inv) {
    adapt_call<Call>(&subject, inv);
}

} // namespace zorvi::app::commands
