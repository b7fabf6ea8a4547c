;; The floor for a WASI command: the least it can do to greet. One fd_write
;; of the 13 bytes on descriptor 2, then a return from _start, which is
;; exit status 0; nothing else imported or asked.
(module
  (import "wasi_snapshot_preview1" "fd_write"
    (func $fd_write (param i32 i32 i32 i32) (result i32)))
  (memory (export "memory") 1)
  ;; At 0 the one iovec: the buffer at 16, 13 bytes; at 8 the count.
  (data (i32.const 0) "\10\00\00\00\0d\00\00\00")
  (data (i32.const 16) "hello, world\0a")
  (func (export "_start")
    (drop (call $fd_write (i32.const 2) (i32.const 0) (i32.const 1) (i32.const 8)))))
