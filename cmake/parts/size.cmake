# The executable's size. Every function and object gets a section of its own,
# so the linker drops the ones nothing calls (--gc-sections) instead of
# keeping whole object files for one used function. Sanitizer builds keep
# their usual layout.
#
# The WebSocket client (one file over Boost.Beast and Asio, two stream types,
# each with every composed operation instantiated) is a quarter of the code;
# built for size its object goes from 1.42 to 0.98 MB, and it stays far faster
# than the audio it carries, so it is built with -Os.
if(NOT QBK_SANITIZE)
  get_property(QBK_UNIT_TARGETS GLOBAL PROPERTY QBK_UNIT_TARGETS)
  foreach(unit ${QBK_UNIT_TARGETS})
    target_compile_options(${unit} PRIVATE -ffunction-sections -fdata-sections)
  endforeach()
  # The executable is made after the parts are read.
  cmake_language(DEFER CALL target_link_options quillbrook PRIVATE -Wl,--gc-sections)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/platform/beast/websocket.cpp PROPERTIES COMPILE_OPTIONS -Os)

  # The same for the code whose time goes to waiting: requests, protocols,
  # windows, commands that run once per user action. Built for size, it takes
  # the stripped executable from 5.1 to 4.1 MB. The code that runs
  # per audio block, per history entry (insights, speech metrics) or per pixel
  # stays at -O2: built for size, the meeting mix took 3.6 times as long, the
  # dictation WAV 1.3 times, reading the settings 1.6 times and the insights
  # 1.7 times (bench/). These files do without the precompiled headers, which
  # hold only for the flags they were built with.
  set(QBK_SIZE_DIRS
    activity backend bridge calendar copilot_windows desktop_session foreground interview interview_review
    oauth_loopback permissions shell speech_stream tray transcription updater
    platform/curl platform/gtk platform/glib platform/beast)
  # The meeting's capture (its threads, the live samples, the track merge)
  # runs per audio block; the rest of the meeting waits on the network and
  # the disk.
  set(QBK_SIZE_FILES
    meeting/answers meeting/clips meeting/commands meeting/files meeting/index meeting/live_stream
    meeting/live_transcript meeting/mic_track meeting/names meeting/notes meeting/records meeting/text
    meeting/transcription meeting/transcription_commands meeting/unfinished)
  foreach(dir ${QBK_SIZE_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    set_source_files_properties(${found} PROPERTIES COMPILE_OPTIONS -Os SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
  foreach(file ${QBK_SIZE_FILES})
    set_source_files_properties(${CMAKE_SOURCE_DIR}/src/${file}.cpp PROPERTIES COMPILE_OPTIONS -Os
      SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
endif()
