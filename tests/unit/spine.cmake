# Library spine: messages, bounded text, escape channel, vendor commands,
# enumeration text and the PC/SC enumeration, on the scripted PC/SC fake.
zelkor_unit_test(test_messages test_messages.cpp)
zelkor_unit_test(test_bounded_text test_bounded_text.cpp)
zelkor_unit_test(test_escape test_escape.cpp)
zelkor_unit_test(test_vendor_commands test_vendor_commands.cpp)
zelkor_unit_test(test_enum_text test_enum_text.cpp)
zelkor_unit_test(test_pcsc_enum test_pcsc_enum.cpp)
