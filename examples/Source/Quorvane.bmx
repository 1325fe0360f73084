Print "never counted"
