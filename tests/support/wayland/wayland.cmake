# The headless Wayland desktop that tests of the screen-cast back end run against
# (tests/support/wayland_stack.h): the painter client and the library `airhop_test_wayland`.
pkg_check_modules(AIRHOP_TEST_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(AIRHOP_WAYLAND_PROTOCOLS wayland-protocols pkgdatadir)
find_program(AIRHOP_WAYLAND_SCANNER wayland-scanner REQUIRED)
set(xdg_shell_xml ${AIRHOP_WAYLAND_PROTOCOLS}/stable/xdg-shell/xdg-shell.xml)
set(xdg_shell_dir ${CMAKE_CURRENT_BINARY_DIR}/wayland_protocols)
add_custom_command(
  OUTPUT ${xdg_shell_dir}/xdg-shell-client-protocol.h ${xdg_shell_dir}/xdg-shell-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${xdg_shell_dir}
  COMMAND ${AIRHOP_WAYLAND_SCANNER} client-header ${xdg_shell_xml} ${xdg_shell_dir}/xdg-shell-client-protocol.h
  COMMAND ${AIRHOP_WAYLAND_SCANNER} private-code ${xdg_shell_xml} ${xdg_shell_dir}/xdg-shell-protocol.c
  DEPENDS ${xdg_shell_xml}
  VERBATIM)
add_executable(airhop_wayland_painter support/wayland/painter.cpp ${xdg_shell_dir}/xdg-shell-protocol.c)
target_include_directories(airhop_wayland_painter PRIVATE ${xdg_shell_dir})
target_link_libraries(airhop_wayland_painter PRIVATE PkgConfig::AIRHOP_TEST_WAYLAND_CLIENT)
set_target_properties(airhop_wayland_painter PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# A compositor that announces nothing: a desktop without the window list (wlroots' own) that the
# engine's presentation mode asks for.
pkg_check_modules(AIRHOP_TEST_WAYLAND_SERVER REQUIRED IMPORTED_TARGET wayland-server)
add_executable(airhop_wayland_bare_compositor support/wayland/bare_compositor.cpp)
target_link_libraries(airhop_wayland_bare_compositor PRIVATE PkgConfig::AIRHOP_TEST_WAYLAND_SERVER)
set_target_properties(airhop_wayland_bare_compositor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

add_library(airhop_test_wayland STATIC support/wayland_stack.cpp)
target_include_directories(airhop_test_wayland PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(airhop_test_wayland PRIVATE airhop_test_support PkgConfig::AIRHOP_SYSTEMD)
target_compile_definitions(airhop_test_wayland PRIVATE
  AIRHOP_WAYLAND_PAINTER="$<TARGET_FILE:airhop_wayland_painter>")
# A test that starts a painter needs it built.
add_dependencies(airhop_test_wayland airhop_wayland_painter)

# Each case starts the whole desktop (sway, a bus, PipeWire, the portal): HEAVY.
airhop_test(test_support_wayland_test SOURCES support/wayland_stack_test.cpp LIBS airhop_test_wayland
  LABELS wayland HEAVY TIMEOUT 240)
# Reads the cast's PipeWire node, so that the stack's test sees frames arrive without the engine.
pkg_check_modules(AIRHOP_TEST_PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
add_executable(airhop_pipewire_frames support/wayland/pipewire_frames.cpp)
target_link_libraries(airhop_pipewire_frames PRIVATE PkgConfig::AIRHOP_TEST_PIPEWIRE)
set_target_properties(airhop_pipewire_frames PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(TARGET test_support_wayland_test)
  add_dependencies(test_support_wayland_test airhop_pipewire_frames)
  target_compile_definitions(test_support_wayland_test PRIVATE
    AIRHOP_PIPEWIRE_FRAMES="$<TARGET_FILE:airhop_pipewire_frames>")
endif()
