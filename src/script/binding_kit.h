// The typed binding kit: native functions written as plain C++ functions or members, with the
// reading of `this` and of every argument, the result and the error done here, once.
//
//     void so_set_parent(SceneObject& o, Nullable<SceneObject> parent) { o.set_parent(parent); }
//
//     using K = Bind<SceneObject>;
//     register_functions(cls, {
//         K::get<&SceneObject::enabled>("is_enabled", "() → bool: ..."),
//         K::set<&SceneObject::enabled, Flag>("set_enabled", "(flag): ..."),
//         K::call<&SceneObject::layer>("get_layer", "() → integer: ..."),
//         K::call<so_set_parent>("set_parent", "(parent or null): ..."),
//     });
//     register_functions(root, {bind_function<fixed_mul>("fixed_mul", "(a, b) → fixed: ...")});
//
// `this` is read first ("Expecting <class name>", or the text ExpectingText<T> gives), then the arguments
// in order, each through its `Arg<T>` trait; a missing argument is refused like a wrong one, by
// the trait's own text. A typed function fails its call by throwing `ScriptError`; the kit turns
// that into the script error. The result goes out through `Result<T>`. Each row records the
// argument types for the API reference.
//
// Argument types: `SQInteger` (integer, floats truncated), `ExactInteger` (integer, floats
// refused), `int32_t` (the low 32 bits of an integer), `float` (floats and integers), `Flag`
// (bool or number, non-zero is true), `bool` (strictly a bool), `const char*` and `String`
// (string), `ResourceName` (string or null), `T*` (an instance of T), `Nullable<T>` (an
// instance of T or null), `ArrayArg` (an array), `ScriptValue` (anything), `Optional<T>` (T or
// absent), `AnyArgs` (whatever follows, ignored);
// math/vector_args.h adds `Vec2`, `Vec3`, `Quat`, `Color` (an array or N numbers) and `Fixed`.
// A function may take `HSQUIRRELVM` first to reach the VM itself; it then returns `Pushed`
// when it pushed its results itself.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/format.h"
#include "script/binding.h"

namespace me {

// Thrown by a typed native function: the call fails with this text as its script error.
struct ScriptError {
    explicit ScriptError(String text) : text(std::move(text)) {}
    String text;
};
[[noreturn]] inline void script_error(const String& text) { throw ScriptError(text); }

// Argument wrappers for what the C++ type alone does not say.
struct Flag {
    bool value = false;
    operator bool() const { return value; }
};
// An integer argument that refuses floats.
struct ExactInteger {
    SQInteger value = 0;
    operator SQInteger() const { return value; }
};
struct ResourceName {
    const char* name = nullptr;  // null when the script passed null
};
template <typename T>
struct Nullable {
    T* object = nullptr;
    operator T*() const { return object; }
    T* operator->() const { return object; }
};
// An argument that may be left out.
template <typename T>
struct Optional {
    bool present = false;
    T value{};
    const T& value_or(const T& fallback) const { return present ? value : fallback; }
};
// Any further arguments, accepted and ignored.
struct AnyArgs {};
// An array argument, left on the stack at `index` for a function that takes `HSQUIRRELVM`.
struct ArrayArg {
    SQInteger index = 0;
};
// The count of results a function that takes `HSQUIRRELVM` pushed itself, or SQ_ERROR when a
// call it made into the VM failed and left its error standing.
struct Pushed {
    SQInteger count;
};

// Arg<T>::read reads the argument at `idx` (several stack slots for vectors given as numbers),
// advances `idx` past it and returns true, or throws the script error and returns false.
// Arg<T>::name() is the type as the API reference shows it.
template <typename T, typename = void>
struct Arg;

template <>
struct Arg<SQInteger> {
    static std::string name() { return "integer"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, SQInteger& out) { return get_integer(v, idx++, out); }
};
template <>
struct Arg<ExactInteger> {
    static std::string name() { return "integer"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, ExactInteger& out) {
        if (idx > sq_gettop(v) || sq_gettype(v, idx) != OT_INTEGER) {
            throw_error(v, "Expecting integer.");
            return false;
        }
        sq_getinteger(v, idx++, &out.value);
        return true;
    }
};
template <>
struct Arg<int32_t> {
    static std::string name() { return "int32"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, int32_t& out) { return get_int32(v, idx++, out); }
};
template <>
struct Arg<float> {
    static std::string name() { return "float"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, float& out) { return get_float(v, idx++, out); }
};
template <>
struct Arg<Flag> {
    static std::string name() { return "flag"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, Flag& out) { return get_flag(v, idx++, out.value); }
};
template <>
struct Arg<bool> {
    static std::string name() { return "bool"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, bool& out) { return get_bool(v, idx++, out); }
};
template <>
struct Arg<const char*> {
    static std::string name() { return "string"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, const char*& out) { return get_string(v, idx++, out); }
};
template <>
struct Arg<String> {
    static std::string name() { return "string"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, String& out) {
        const char* s;
        if (!get_string(v, idx, s)) return false;
        out = String(s, int32_t(sq_getsize(v, idx++)));
        return true;
    }
};
template <>
struct Arg<ResourceName> {
    static std::string name() { return "string or null"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, ResourceName& out) {
        return get_resource_name(v, idx++, out.name);
    }
};
template <>
struct Arg<ScriptValue> {
    static std::string name() { return "any"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, ScriptValue& out) {
        out = idx <= sq_gettop(v) ? ScriptValue::from_stack(v, idx) : ScriptValue();
        ++idx;
        return true;
    }
};

template <>
struct Arg<AnyArgs> {
    static std::string name() { return "any…"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, AnyArgs&) {
        idx = sq_gettop(v) + 1;
        return true;
    }
};
template <>
struct Arg<ArrayArg> {
    static std::string name() { return "array"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, ArrayArg& out) {
        if (idx > sq_gettop(v) || sq_gettype(v, idx) != OT_ARRAY) {
            throw_error(v, "Expecting array.");
            return false;
        }
        out.index = idx++;
        return true;
    }
};

// The text a script sees for a `this` or an argument that is not an instance of T: "Expecting
// <class name>", unless the bindings specialise this for T (for T only: derived classes keep
// their own name) with `static const char* custom()` returning the class's own text.
template <typename T>
struct ExpectingText {
    static const char* custom() { return nullptr; }
};
template <typename T>
String expecting_text() {
    const char* custom = ExpectingText<T>::custom();
    return custom ? String(custom) : format("Expecting %1", T::class_info.class_name);
}

// The instance of T at `idx`, or null (also when the argument is missing).
template <typename T>
T* object_arg(HSQUIRRELVM v, SQInteger idx) {
    if (idx > sq_gettop(v)) return nullptr;
    return cast<T>(native_object_at(v, idx));
}

template <typename T>
struct Arg<T*, std::enable_if_t<std::is_base_of_v<ScriptObject, T>>> {
    static std::string name() { return T::class_info.script_name; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, T*& out) {
        out = object_arg<T>(v, idx++);
        if (out) return true;
        throw_error(v, expecting_text<T>());
        return false;
    }
};
template <typename T>
struct Arg<Nullable<T>> {
    static std::string name() { return std::string(T::class_info.script_name) + " or null"; }
    static bool read(HSQUIRRELVM v, SQInteger& idx, Nullable<T>& out) {
        out.object = nullptr;
        if (idx <= sq_gettop(v) && sq_gettype(v, idx) == OT_NULL) {
            ++idx;
            return true;
        }
        out.object = object_arg<T>(v, idx++);
        if (out.object) return true;
        String text = expecting_text<T>();
        text += " or null.";
        throw_error(v, text);
        return false;
    }
};
template <typename T>
struct Arg<Optional<T>> {
    static std::string name() { return "optional " + Arg<T>::name(); }
    static bool read(HSQUIRRELVM v, SQInteger& idx, Optional<T>& out) {
        out.present = idx <= sq_gettop(v);
        if (!out.present) return true;
        return Arg<T>::read(v, idx, out.value);
    }
};

// Result<T>::push pushes the value and returns 1, the count a native function returns.
template <typename T, typename = void>
struct Result;

template <>
struct Result<bool> {
    static SQInteger push(HSQUIRRELVM v, bool b) { return push_bool(v, b); }
};
template <typename T>
struct Result<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>>> {
    static SQInteger push(HSQUIRRELVM v, T i) { return push_int(v, SQInteger(i)); }
};
template <>
struct Result<float> {
    static SQInteger push(HSQUIRRELVM v, float f) { return push_float(v, f); }
};
template <>
struct Result<String> {
    static SQInteger push(HSQUIRRELVM v, const String& s) { return push_string(v, s); }
};
template <>
struct Result<std::string> {
    static SQInteger push(HSQUIRRELVM v, const std::string& s) {
        sq_pushstring(v, s.data(), SQInteger(s.size()));
        return 1;
    }
};
template <>
struct Result<const char*> {
    static SQInteger push(HSQUIRRELVM v, const char* s) {
        if (!s) return push_null(v);
        sq_pushstring(v, s, -1);
        return 1;
    }
};
template <>
struct Result<ScriptValue> {
    static SQInteger push(HSQUIRRELVM v, const ScriptValue& value) {
        value.push(v);
        return 1;
    }
};
template <typename T>
struct Result<T*, std::enable_if_t<std::is_base_of_v<EngineObject, T>>> {
    static SQInteger push(HSQUIRRELVM v, T* object) {
        push_native_object(v, object);
        return 1;
    }
};
// A game object lives in its instance: the instance, or null when there is none.
template <typename T>
struct Result<T*, std::enable_if_t<std::is_base_of_v<GameObject, T>>> {
    static SQInteger push(HSQUIRRELVM v, const T* object) {
        if (object && object->has_instance()) sq_pushobject(v, object->instance());
        else sq_pushnull(v);
        return 1;
    }
};

namespace binding_kit {

template <typename T>
using Plain = std::remove_cv_t<std::remove_reference_t<T>>;

template <typename... A>
struct TypeList {};

// Drops the first N types of a list.
template <size_t N, typename List, typename = void>
struct Drop {
    using type = List;  // N is 0
};
template <size_t N, typename A, typename... Rest>
struct Drop<N, TypeList<A, Rest...>, std::enable_if_t<(N > 0)>> {
    using type = typename Drop<N - 1, TypeList<Rest...>>::type;
};

template <typename List>
struct First {
    using type = void;
};
template <typename A, typename... Rest>
struct First<TypeList<A, Rest...>> {
    using type = A;
};

template <typename F>
struct FunctionTraits;
template <typename R, typename... P>
struct FunctionTraits<R (*)(P...)> {
    using Ret = R;
    using Params = TypeList<P...>;
    using Class = void;
};
template <typename R, typename C, typename... P>
struct FunctionTraits<R (C::*)(P...)> {
    using Ret = R;
    using Params = TypeList<P...>;
    using Class = C;
};
template <typename R, typename C, typename... P>
struct FunctionTraits<R (C::*)(P...) const> : FunctionTraits<R (C::*)(P...)> {};

template <typename... A>
std::string arg_names(TypeList<A...>) {
    std::string s;
    ((s += (s.empty() ? "" : ", ") + Arg<Plain<A>>::name()), ...);
    return s;
}

template <typename Self>
Self* read_self(HSQUIRRELVM v) {
    return get_self<Self>(v, ExpectingText<Self>::custom());
}

template <typename R, typename Invoke>
SQInteger finish(HSQUIRRELVM v, Invoke&& invoke) {
    try {
        if constexpr (std::is_void_v<R>) {
            invoke();
            return 0;
        } else if constexpr (std::is_same_v<Plain<R>, Pushed>) {
            return invoke().count;
        } else {
            return Result<Plain<R>>::push(v, invoke());
        }
    } catch (const ScriptError& e) {
        return throw_error(v, e.text);
    }
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<Optional<T>> : std::true_type {};

// Whether the script passed at least `count` arguments; throws the count error otherwise.
inline bool has_arguments(HSQUIRRELVM v, SQInteger count) {
    if (sq_gettop(v) >= count + 1) return true;
    throw_error(v, "Wrong number of parameters: more parameters expected.");
    return false;
}

// Reads `this` (when Self is not void) and the script arguments, then calls F: a member
// function of Self, or a free function taking (HSQUIRRELVM?, Self&?, arguments...). With
// CheckCount, a call with fewer arguments than F's non-optional ones is refused after `this`
// and before any argument is read (a vector given as numbers counts as one).
template <typename Self, auto F, typename Args, bool CheckCount>
struct Native;
template <typename Self, auto F, typename... A, bool CheckCount>
struct Native<Self, F, TypeList<A...>, CheckCount> {
    using Traits = FunctionTraits<decltype(F)>;
    using Ret = typename Traits::Ret;
    static constexpr bool is_member = !std::is_void_v<typename Traits::Class>;
    static constexpr bool takes_vm =
        !is_member && std::is_same_v<typename First<typename Traits::Params>::type, HSQUIRRELVM>;

    static SQInteger call(HSQUIRRELVM v) {
        Self* self = nullptr;
        if constexpr (!std::is_void_v<Self>) {
            self = read_self<Self>(v);
            if (!self) return SQ_ERROR;
        }
        if constexpr (CheckCount) {
            constexpr SQInteger required = (SQInteger(0) + ... + (IsOptional<Plain<A>>::value ? 0 : 1));
            if (!has_arguments(v, required)) return SQ_ERROR;
        }
        std::tuple<Plain<A>...> args;
        if (!read_all(v, args, std::index_sequence_for<A...>())) return SQ_ERROR;
        return apply(v, self, args, std::index_sequence_for<A...>());
    }

    template <size_t... I>
    static bool read_all([[maybe_unused]] HSQUIRRELVM v, [[maybe_unused]] std::tuple<Plain<A>...>& args,
                         std::index_sequence<I...>) {
        [[maybe_unused]] SQInteger idx = 2;
        return (Arg<Plain<A>>::read(v, idx, std::get<I>(args)) && ...);
    }

    template <size_t... I>
    static SQInteger apply(HSQUIRRELVM v, [[maybe_unused]] Self* self, std::tuple<Plain<A>...>& args,
                           std::index_sequence<I...>) {
        return finish<Ret>(v, [&]() -> Ret {
            if constexpr (is_member) return (self->*F)(std::get<I>(args)...);
            else if constexpr (std::is_void_v<Self> && takes_vm) return F(v, std::get<I>(args)...);
            else if constexpr (std::is_void_v<Self>) return F(std::get<I>(args)...);
            else if constexpr (takes_vm) return F(v, *self, std::get<I>(args)...);
            else return F(*self, std::get<I>(args)...);
        });
    }
};

template <typename Self, auto F, bool CheckCount = false>
struct NativeOf {
    using Traits = FunctionTraits<decltype(F)>;
    static constexpr bool is_member = !std::is_void_v<typename Traits::Class>;
    static constexpr bool takes_vm =
        !is_member && std::is_same_v<typename First<typename Traits::Params>::type, HSQUIRRELVM>;
    static constexpr size_t dropped = (takes_vm ? 1 : 0) + (!is_member && !std::is_void_v<Self> ? 1 : 0);
    using Args = typename Drop<dropped, typename Traits::Params>::type;
    using type = Native<Self, F, Args, CheckCount>;
    static std::string signature() { return arg_names(Args()); }
};

template <typename T>
struct MemberTraits;
template <typename T, typename C>
struct MemberTraits<T C::*> {
    using Type = T;
};

}  // namespace binding_kit

// How a class's rows treat a call with too few arguments: each argument's own error (the
// default), or one count error before any argument is read.
enum class ArgumentCount { by_argument, checked_first };

// Rows of a class's function table whose `this` is a Self.
template <typename Self, ArgumentCount Count = ArgumentCount::by_argument>
struct Bind {
    // A member function of Self (or of a base), or a free function whose first parameter (after
    // an optional HSQUIRRELVM) is the object.
    template <auto F>
    static FunctionEntry call(const char* name, const char* doc, SourcePlace where = SourcePlace()) {
        using N = binding_kit::NativeOf<Self, F, Count == ArgumentCount::checked_first>;
        return FunctionEntry(name, &N::type::call, &N::signature, doc, where);
    }
    // Returns the data member.
    template <auto M>
    static FunctionEntry get(const char* name, const char* doc, SourcePlace where = SourcePlace()) {
        return FunctionEntry(name, &get_field<M>, &no_arguments, doc, where);
    }
    // Sets the data member from an argument read as `As` (by default the member's own type).
    template <auto M, typename As = typename binding_kit::MemberTraits<decltype(M)>::Type>
    static FunctionEntry set(const char* name, const char* doc, SourcePlace where = SourcePlace()) {
        return FunctionEntry(name, &set_field<M, As>, &Arg<As>::name, doc, where);
    }

private:
    static std::string no_arguments() { return std::string(); }
    template <auto M>
    static SQInteger get_field(HSQUIRRELVM v) {
        Self* self = binding_kit::read_self<Self>(v);
        if (!self) return SQ_ERROR;
        using T = typename binding_kit::MemberTraits<decltype(M)>::Type;
        return Result<T>::push(v, self->*M);
    }
    template <auto M, typename As>
    static SQInteger set_field(HSQUIRRELVM v) {
        Self* self = binding_kit::read_self<Self>(v);
        if (!self) return SQ_ERROR;
        if (Count == ArgumentCount::checked_first && !binding_kit::has_arguments(v, 1)) return SQ_ERROR;
        As value;
        SQInteger idx = 2;
        if (!Arg<As>::read(v, idx, value)) return SQ_ERROR;
        using T = typename binding_kit::MemberTraits<decltype(M)>::Type;
        self->*M = static_cast<T>(value);
        return 0;
    }
};

// A row of a function table without `this` (global functions, functions of a table).
template <auto F>
FunctionEntry bind_function(const char* name, const char* doc, SourcePlace where = SourcePlace()) {
    using N = binding_kit::NativeOf<void, F>;
    return FunctionEntry(name, &N::type::call, &N::signature, doc, where);
}

// The argument types of a native function that reads its arguments itself (a constructor that
// takes arguments), for `register_function(cls, name, fn, arguments<A...>, doc)`.
template <typename... A>
std::string arguments() {
    return binding_kit::arg_names(binding_kit::TypeList<A...>());
}

// Registers the constructor of a class whose script constructor takes no arguments: an engine
// object allocated natively, or a game object built inside the instance.
template <typename T>
void bind_constructor(const ScriptValue& cls, const char* doc, SourcePlace where = SourcePlace()) {
    if constexpr (std::is_base_of_v<GameObject, T>)
        register_function(cls, "constructor", construct_game_object<T>, arguments<>, doc, where);
    else
        register_function(cls, "constructor", construct_engine_object<T>, arguments<>, doc, where);
}

// The native function itself, for registering a constructor or a single function.
template <typename Self, auto F>
constexpr SQFUNCTION native = &binding_kit::NativeOf<Self, F>::type::call;

}  // namespace me
