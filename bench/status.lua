-- wrk: counts, over all threads, the responses that are not a status 200
-- with the page's last line, and prints the counts when the run is done.
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  good = 0
  bad = 0
end

function response(status, headers, body)
  if status == 200 and string.find(body, "</FONT>\r\n", 1, true) then
    good = good + 1
  else
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local g, b = 0, 0
  for _, thread in ipairs(threads) do
    g = g + thread:get("good")
    b = b + thread:get("bad")
  end
  local e = summary.errors
  io.write(string.format("checked good=%d bad=%d socket_errors=%d\n", g, b,
                         e.connect + e.read + e.write + e.timeout))
end
