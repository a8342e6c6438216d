# USB enumeration, registry store and CCID driver binding.
#
# The device suites need the made-up device trees of tests/fixtures: each runs
# under umockdev-run with the fixture its suite is named after. The plain
# registrations run only the suites that need no device tree.
find_program(ZELKOR_UMOCKDEV_RUN umockdev-run)
if(NOT ZELKOR_UMOCKDEV_RUN)
  message(FATAL_ERROR "umockdev-run not found (Debian package umockdev)")
endif()
set(ZELKOR_USB_FIXTURES ${PROJECT_SOURCE_DIR}/tests/fixtures)

# zelkor_umockdev_test(NAME PROGRAM FIXTURE SUITE): runs the gtest suite SUITE
# of PROGRAM in the device tree of tests/fixtures/FIXTURE.umockdev (NONE: an
# empty tree).
function(zelkor_umockdev_test name program fixture suite)
  set(devices)
  if(NOT fixture STREQUAL "NONE")
    set(devices -d ${ZELKOR_USB_FIXTURES}/${fixture}.umockdev)
  endif()
  add_test(NAME ${name}
           COMMAND ${ZELKOR_UMOCKDEV_RUN} ${devices} -- $<TARGET_FILE:${program}>
                   --gtest_filter=${suite}.*)
  # umockdev preloads its own library ahead of the sanitizer runtime.
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0")
endfunction()

zelkor_unit_test(test_usb ${CMAKE_CURRENT_LIST_DIR}/test_usb_hardware_id.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/test_usb_enum.cpp)
set_tests_properties(test_usb PROPERTIES ENVIRONMENT "GTEST_FILTER=HardwareId.*")
zelkor_umockdev_test(test_usb_reader_serial test_usb usb_reader_serial UsbReaderSerial)
zelkor_umockdev_test(test_usb_reader_no_serial test_usb usb_reader_no_serial UsbReaderNoSerial)
zelkor_umockdev_test(test_usb_mixed_bus test_usb usb_mixed_bus UsbMixedBus)
zelkor_umockdev_test(test_usb_hid_legacy test_usb usb_hid_legacy UsbHidLegacy)
zelkor_umockdev_test(test_usb_missing_strings test_usb usb_missing_strings UsbMissingStrings)
zelkor_umockdev_test(test_usb_no_devices test_usb NONE UsbNoDevices)

zelkor_unit_test(test_ccid_binding ${CMAKE_CURRENT_LIST_DIR}/test_registry_store.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/test_ccid_connect.cpp)
set_tests_properties(test_ccid_binding PROPERTIES ENVIRONMENT "GTEST_FILTER=-Ccid*")
zelkor_umockdev_test(test_ccid_drivers test_ccid_binding usb_ccid_drivers CcidDrivers)
zelkor_umockdev_test(test_ccid_device_kinds test_ccid_binding usb_hid_legacy CcidDeviceKinds)
