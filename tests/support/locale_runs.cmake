# tessa_locale_runs(target): the whole test program once more under each comma-decimal locale
# setting of tests/support/locale_run.cpp (which the target must include among its sources).
function(tessa_locale_runs target)
  foreach(mode c cxx)
    add_test(NAME ${target}_locale_${mode} COMMAND ${target})
    set_tests_properties(${target}_locale_${mode} PROPERTIES ENVIRONMENT "TESSA_TEST_LOCALE=${mode}" LABELS locale)
  endforeach()
endfunction()
