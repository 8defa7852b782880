# The executable's size. Every function and object gets a section of its own,
# so the linker drops the ones nothing calls (--gc-sections) instead of
# keeping whole object files for one used function. Sanitizer builds keep
# their usual layout.
#
# The WebSocket client (one file over Boost.Beast and Asio, every composed
# operation instantiated) is a fifth of the code; built for size its object
# goes from 1.42 to 0.98 MB, and it stays far faster than the audio it
# carries, so it is built with -Os.
include(CheckLinkerFlag)
if(NOT QBK_SANITIZE)
  get_property(QBK_UNIT_TARGETS GLOBAL PROPERTY QBK_UNIT_TARGETS)
  foreach(unit ${QBK_UNIT_TARGETS})
    target_compile_options(${unit} PRIVATE -ffunction-sections -fdata-sections)
  endforeach()
  # The executable is made after the parts are read.
  cmake_language(DEFER CALL target_link_options quillbrook PRIVATE -Wl,--gc-sections)

  # No run-time type information: nothing asks a type for its name or casts
  # down a hierarchy at run time (typeid and dynamic_cast do not compile
  # here; exceptions still carry their types). Without it the type names of
  # every asynchronous operation of the WebSocket client and of every
  # std::function target are gone: 0.3 MB with link-time optimisation below.
  # The whole build goes without it (tests, benchmarks and tools too), so no
  # template is compiled both ways. The sanitizer build keeps it: its check
  # of virtual calls reads it.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)
  foreach(unit ${QBK_UNIT_TARGETS})
    target_compile_options(${unit} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)
  endforeach()

  # Link-time optimisation for the shipped executable only (0.6 MB less):
  # the libraries are built as fat objects, with the compiler's intermediate
  # code beside the ordinary code; the executable is linked with -flto, and
  # the test programs and benchmarks link the ordinary code as before, with
  # no link-time step to wait for. QBK_LTO=OFF builds without it.
  option(QBK_LTO "Link the shipped executable with link-time optimisation" ON)
  if(QBK_LTO)
    foreach(unit ${QBK_UNIT_TARGETS})
      target_compile_options(${unit} PRIVATE -flto=auto -ffat-lto-objects)
    endforeach()
    cmake_language(DEFER CALL target_compile_options quillbrook PRIVATE -flto=auto)
    cmake_language(DEFER CALL target_link_options quillbrook PRIVATE -flto=auto)
    # The compiler's linker plugin reads the intermediate code of fat objects
    # at every link unless told not to: every other program (tests,
    # benchmarks, helpers) is linked with -fno-lto, from the ordinary code.
    function(qbk_link_without_lto dir)
      get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE" AND NOT target STREQUAL "quillbrook")
          target_link_options(${target} PRIVATE -fno-lto)
        endif()
      endforeach()
      get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
      foreach(subdir ${subdirs})
        qbk_link_without_lto(${subdir})
      endforeach()
    endfunction()
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qbk_link_without_lto ${CMAKE_SOURCE_DIR})
  endif()

  # Relative relocations packed into a bitmap (DT_RELR, glibc 2.36): the
  # position-independent executable's table of them shrinks from 0.13 MB to a
  # few kilobytes, and the loader walks less at start.
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" QBK_HAVE_RELR)
  if(QBK_HAVE_RELR)
    cmake_language(DEFER CALL target_link_options quillbrook PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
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
    activity app backend bridge calendar clipboard copilot_windows desktop_session foreground interview interview_review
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
  # The pages' commands, wherever they are declared (a file whose name holds
  # "commands"): each runs once per user action and waits on what it calls.
  # The settings' commands alone were a tenth of the code at -O2.
  file(GLOB_RECURSE QBK_COMMAND_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*commands*.cpp)
  set_source_files_properties(${QBK_COMMAND_FILES} PROPERTIES COMPILE_OPTIONS -Os SKIP_PRECOMPILE_HEADERS ON)
endif()
