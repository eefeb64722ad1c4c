-- peer.lua - the string bench's rows in Lua 5.4. Reads the row list the bench wrote
-- (arg[1]: lines "row op file a b") and prints "row seconds-per-call" lines, each the
-- processor time of a slice of calls lasting at least 0.02 s.
local clock = os.clock
local texts = {}
local function text(file)
    if not texts[file] then
        local f = assert(io.open(file, "rb"))
        texts[file] = f:read("a")
        f:close()
    end
    return texts[file]
end

-- Each op runs its call n times in a loop of its own, the library function in a local,
-- as the bench's chunk calls the command in a loop.
local ops = {
    find = function(s, a, b, n) local find = string.find for _ = 1, n do find(s, "\n", a, true) end end,
    len = function(s, a, b, n) local len = string.len for _ = 1, n do len(s) end end,
    sub = function(s, a, b, n) local sub = string.sub for _ = 1, n do sub(s, a, b) end end,
    gsub = function(s, a, b, n) local gsub = string.gsub for _ = 1, n do gsub(s, "\n", "\r\n") end end,
}

for line in io.lines(arg[1]) do
    local row, op, file, a, b = line:match("^(%S+) (%S+) (%S+) (%S+) (%S+)$")
    local s, f = text(file), ops[op]
    a, b = tonumber(a), tonumber(b)
    f(s, a, b, 1)
    local n, total, t0, t = 1, 0, clock(), 0
    repeat
        f(s, a, b, n)
        total = total + n
        n = n * 2
        t = clock() - t0
    until t >= 0.02
    print(row, t / total)
end
