# Writes a C++ source holding each built-in scenario file as a string.
set(body "// Generated from tools/fwsim/builtin/*.json.\n#include \"Builtin.h\"\nnamespace fwsim {\nconst std::vector<BuiltinScenario> &builtinScenarios() {\n  static const std::vector<BuiltinScenario> all = {\n")
foreach(f ${FILES})
  get_filename_component(name ${f} NAME_WE)
  file(READ ${f} text)
  set(body "${body}    {\"${name}\", R\"fwsim-json(${text})fwsim-json\"},\n")
endforeach()
set(body "${body}  };\n  return all;\n}\n}  // namespace fwsim\n")
file(WRITE ${OUT} "${body}")
