# The executable's size. Every function and object gets a section of its own,
# so the linker drops the ones nothing calls (--gc-sections) instead of
# keeping whole object files for one used function. Sanitizer builds keep
# their usual layout.
#
# The WebSocket client (one file over Boost.Beast and Asio, two stream types,
# each with every composed operation instantiated) is a quarter of the code;
# built for size its object goes from 1.42 to 0.98 MB, and it stays far faster
# than the audio it carries, so it alone is built with -Os.
if(NOT QBK_SANITIZE)
  foreach(layer qbk_common qbk_platform qbk_bridge qbk_backend qbk_features qbk_app)
    target_compile_options(${layer} PRIVATE -ffunction-sections -fdata-sections)
  endforeach()
  # The executable is made after the parts are read.
  cmake_language(DEFER CALL target_link_options quillbrook PRIVATE -Wl,--gc-sections)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/platform/beast/websocket.cpp PROPERTIES COMPILE_OPTIONS -Os)
endif()
