#pragma once

// The script VM behind the engine: an ES5 interpreter that runs one
// document's scripts on the thread that created it (the GTK main thread).
//
// Values cross by these rules (both ways unless noted):
// - undefined, null and booleans as they are;
// - an integer as a number; a number that is whole, not -0 and within 32
//   bits comes back as an integer, any other as a float (a whole float
//   therefore comes back as an integer: scripts have one number kind);
// - a string or a symbol as a string, unit by unit (surrogate pairs and
//   unpaired surrogates survive); a string comes back as a plain string;
// - a date as a Date (milliseconds since 1970: ticks below a millisecond are
//   dropped);
// - bytes as a Uint8Array; any buffer data (ArrayBuffer, typed arrays,
//   plain buffers) comes back as bytes;
// - an array as an Array; holes come back as undefined;
// - a map as an object marked as a map, whose keys come back as symbols in
//   the map's order (integer-like keys too, which the VM lists first); a
//   script object (a native "object" value or any other script object) comes
//   back as an object value; non-text keys go in as their text;
// - a native function as a script function: calling it calls the native one
//   with the converted arguments; the native value is released when the
//   script function is collected. A script function comes back as a native
//   function value that calls it on this VM (undefined once the VM is gone);
//   a function that crossed comes back as the very function it was.
// - a reference cycle becomes null where it closes; nesting beyond 256
//   levels becomes undefined.
//
// Script errors never cross as longjmp: `call` throws std::runtime_error and
// the other entries report them to the host's output as "script: ...".

#include "UIValue/Value.h"

#include <memory>
#include <string>
#include <string_view>

namespace sciter {
namespace engine {

// What the VM asks of the code that runs it.
class ScriptVMHost {
public:
  virtual ~ScriptVMHost() = default;
  // One line of output: severity 0 information, 1 warning, 2 error. Errors
  // of scripts come as "script: " followed by the message.
  virtual void scriptOutput(unsigned severity, const std::u16string& text) = 0;
};

class ScriptVM {
public:
  virtual ~ScriptVM() = default;

  // Runs program code (UTF-8); `name` names it in messages. False, with the
  // error reported, when it fails to compile or throws.
  virtual bool run(std::string_view source, const std::string& name) = 0;

  // Evaluates an expression. A dotted name ("a.b.c") is looked up without
  // running code: a missing part gives undefined and true. Other text runs
  // as eval code; an error gives false and undefined, reported.
  virtual bool evaluate(std::u16string_view text, value& result) = 0;

  // Calls the function at the dotted name with `this` bound to the object
  // that holds it. False (result undefined) when there is no function there;
  // a script error throws std::runtime_error with the error's text.
  virtual bool call(std::string_view dotted, unsigned argc, const value* argv, value& result) = 0;

  // Sets or reads a global variable.
  virtual void setGlobal(const std::string& name, const value& v) = 0;
  virtual value getGlobal(const std::string& name) = 0;

  // Runs a full garbage collection (finalizers of unreachable functions run).
  virtual void collect() = 0;
};

// The Duktape-backed VM.
std::unique_ptr<ScriptVM> createScriptVM(ScriptVMHost& host);

} // namespace engine
} // namespace sciter
