# cmake -DTOOL=<screenshot> -DOUT=<folder> -P check.cmake
# Runs the screenshot tool once into an empty folder: it must end by itself,
# successfully, having written each picture as a PNG file.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${TOOL} ${OUT} TIMEOUT 60 RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "screenshot did not end with success: ${result}")
endif()
foreach(picture mainwindow payment orders coupon)
    set(file ${OUT}/${picture}.png)
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "screenshot wrote no ${picture}.png")
    endif()
    file(READ ${file} signature LIMIT 8 HEX)
    if(NOT signature STREQUAL "89504e470d0a1a0a")
        message(FATAL_ERROR "${picture}.png is not a PNG picture")
    endif()
endforeach()
