#!/bin/sh
printf 'hello, world\n' >&2
