# olkd-role's command language: script lines and command lines.
if(TARGET olkd_role_cli)
  olkd_fuzz_target(cli_parser
    SOURCES fuzz_cli_parser.cpp
    LIBS olkd_role_cli)
endif()
