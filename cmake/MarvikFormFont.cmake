# The window's font on Linux. The form's own, "MS Sans Serif", is not there;
# DejaVu Sans Condensed stands in for it (ui/FormFontLinux.cpp takes the
# family from here), the one face at hand that has the form's text height
# and is narrow enough for the check boxes' captions. Without it the window
# takes a wider face and cuts "Digital Output 1" short, so a build on a
# machine that lacks it says so when it is configured. The Debian package
# depends on the font package, so an installed program always has it.
set(MARVIK_FORM_FONT_FAMILY "DejaVu Sans Condensed")
set(MARVIK_FORM_FONT_PACKAGE fonts-dejavu-extra)

find_program(MARVIK_FC_LIST fc-list)
if(NOT MARVIK_FC_LIST)
    message(WARNING "fc-list (fontconfig) was not found, so the window's font "
                    "${MARVIK_FORM_FONT_FAMILY} could not be looked for; without it the "
                    "check boxes' captions are cut (Debian: ${MARVIK_FORM_FONT_PACKAGE}).")
    return()
endif()
# The regular face: slant 0 (roman), weight 80 (fontconfig's regular).
execute_process(COMMAND ${MARVIK_FC_LIST} -q "${MARVIK_FORM_FONT_FAMILY}:slant=0:weight=80"
                RESULT_VARIABLE _marvik_form_font_missing)
if(_marvik_form_font_missing)
    message(WARNING "The window's font ${MARVIK_FORM_FONT_FAMILY} is not installed: the "
                    "program will show the check boxes' captions cut. Install the Debian "
                    "package ${MARVIK_FORM_FONT_PACKAGE} "
                    "(apt-get install ${MARVIK_FORM_FONT_PACKAGE}) and configure again.")
else()
    message(STATUS "The window's font: ${MARVIK_FORM_FONT_FAMILY} found")
endif()
