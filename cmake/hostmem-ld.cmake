# Writes a linker script for Windows test hosts: the default script of the
# toolchain's ld with a zero-filled section first, at the start of the image,
# so that with image base 0x400000 the host's fixed addresses up to 0x1700000
# are ordinary writable memory of the test executable (VirtualAlloc at those
# addresses fails under Wine, because Wine keeps that range for the main image).
# Usage: cmake -DLD=... -DOUT=... -P hostmem-ld.cmake
execute_process(COMMAND ${LD} --verbose OUTPUT_VARIABLE verbose RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${LD} --verbose failed")
endif()
string(FIND "${verbose}" "==================================================" first)
string(FIND "${verbose}" "==================================================" last REVERSE)
math(EXPR start "${first} + 50")
math(EXPR len "${last} - ${start}")
string(SUBSTRING "${verbose}" ${start} ${len} script)
set(text_head "  .text  __image_base__ + ( __section_alignment__ < 0x1000 ? . : __section_alignment__ ) :")
string(FIND "${script}" "${text_head}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "unexpected default linker script of ${LD}: no .text head to put the host memory before")
endif()
string(REPLACE "${text_head}"
"  .hostmem  __image_base__ + ( __section_alignment__ < 0x1000 ? . : __section_alignment__ ) :
  {
    *(.hostmem)
  }
  .text BLOCK(__section_alignment__) :" script "${script}")
file(WRITE ${OUT} "${script}")
