# The page typings of the command table: `cmake --build build --target command_types`
# rewrites ui/src/shell/commands.gen.ts (checked in; commands_test fails when it drifts).
add_executable(qbk_gen_command_types ${CMAKE_SOURCE_DIR}/tools/gen_command_types.cpp)
target_link_libraries(qbk_gen_command_types PRIVATE qbk)
add_custom_target(command_types
  COMMAND qbk_gen_command_types ${CMAKE_SOURCE_DIR}/ui/src/shell/commands.gen.ts
  COMMENT "Writing ui/src/shell/commands.gen.ts from the command table")
