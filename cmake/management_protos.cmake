# The management service's messages and gRPC stubs, generated at build time from
# src/korvane/management/protos with Debian's protoc and gRPC plugins:
#   - C++ into one static library (compiled once, linked by korvane_core);
#   - Python (messages and grpcio stubs) into ${KORVANE_MANAGEMENT_PYTHON_DIR} for the test mock.
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_program(KORVANE_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
find_program(KORVANE_GRPC_PYTHON_PLUGIN grpc_python_plugin REQUIRED)

set(management_proto_root ${CMAKE_SOURCE_DIR}/src/korvane/management/protos)
set(management_protos options models services)
set(management_cpp_dir ${CMAKE_BINARY_DIR}/generated/cpp)
set(KORVANE_MANAGEMENT_PYTHON_DIR ${CMAKE_BINARY_DIR}/generated/python CACHE INTERNAL "")

set(management_proto_files "")
set(management_cpp_sources "")
set(management_python_files "")
foreach(name ${management_protos})
  list(APPEND management_proto_files ${management_proto_root}/zv/management/${name}.proto)
  foreach(suffix pb.cc pb.h grpc.pb.cc grpc.pb.h)
    list(APPEND management_cpp_sources ${management_cpp_dir}/zv/management/${name}.${suffix})
  endforeach()
  list(APPEND management_python_files ${KORVANE_MANAGEMENT_PYTHON_DIR}/zv/management/${name}_pb2.py
                                      ${KORVANE_MANAGEMENT_PYTHON_DIR}/zv/management/${name}_pb2_grpc.py)
endforeach()

add_custom_command(
  OUTPUT ${management_cpp_sources}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${management_cpp_dir}
  COMMAND protobuf::protoc -I${management_proto_root} --cpp_out=${management_cpp_dir}
          --grpc_out=${management_cpp_dir} --plugin=protoc-gen-grpc=${KORVANE_GRPC_CPP_PLUGIN}
          ${management_proto_files}
  DEPENDS ${management_proto_files}
  COMMENT "Generating the management service's C++ code")

add_custom_command(
  OUTPUT ${management_python_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVANE_MANAGEMENT_PYTHON_DIR}
  COMMAND protobuf::protoc -I${management_proto_root} --python_out=${KORVANE_MANAGEMENT_PYTHON_DIR}
          --grpc_out=${KORVANE_MANAGEMENT_PYTHON_DIR} --plugin=protoc-gen-grpc=${KORVANE_GRPC_PYTHON_PLUGIN}
          ${management_proto_files}
  DEPENDS ${management_proto_files}
  COMMENT "Generating the management service's Python code")
add_custom_target(korvane_management_python ALL DEPENDS ${management_python_files})

add_library(korvane_management_proto STATIC ${management_cpp_sources})
# Generated code is not ours to warn about.
target_compile_options(korvane_management_proto PRIVATE -w)
target_include_directories(korvane_management_proto SYSTEM PUBLIC ${management_cpp_dir})
target_link_libraries(korvane_management_proto PUBLIC gRPC::grpc++ protobuf::libprotobuf)

# korvane_use_management_protos(<target> <globs>...): the sources of <target> matching the globs
# see the generated headers and the gRPC and protobuf compile settings; the target's other
# sources keep their flags unchanged (their compiler cache entries stay valid).
function(korvane_use_management_protos target)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARGN})
  if(NOT sources)
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  set_source_files_properties(${sources} DIRECTORY ${dir} PROPERTIES
    INCLUDE_DIRECTORIES "${management_cpp_dir_for_users}"
    COMPILE_OPTIONS "-pthread")
  add_dependencies(${target} korvane_management_proto)
endfunction()
set(management_cpp_dir_for_users ${management_cpp_dir})
